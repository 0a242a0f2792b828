#include "organizer/logic/AnsiText.h"

#include <cstdint>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace organizer {

// Eight bytes at a time: a grid asks for every cell it shows, and names are
// plain ASCII as a rule.
bool AnsiIsLatin1(std::string_view ansi) {
    const char* p = ansi.data();
    std::size_t left = ansi.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Bytes 0x80-0x9F are those whose top three bits are 100: a byte
        // without its top bit set is never one.
        if ((word & 0x8080808080808080u) == 0) continue;
        for (int i = 0; i < 8; ++i)
            if ((static_cast<unsigned char>(p[i]) & 0xE0) == 0x80) return false;
    }
    for (; left > 0; ++p, --left)
        if ((static_cast<unsigned char>(*p) & 0xE0) == 0x80) return false;
    return true;
}

QString TextOfAnsi(std::string_view ansi) {
    if (AnsiIsLatin1(ansi)) return QString::fromLatin1(ansi.data(), static_cast<qsizetype>(ansi.size()));
    QString out(static_cast<qsizetype>(ansi.size()), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (std::size_t i = 0; i < ansi.size(); ++i) to[i] = rtl::AnsiCharOf(static_cast<rtl::Byte>(ansi[i]));
    return out;
}

}  // namespace organizer
