// Feeds arbitrary bytes to the INI reader, queries it, writes it back and reads
// the result again: the text form must survive a second round unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rtl/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rtl::TMemIniFile ini;
    ini.LoadFromBytes(std::vector<rtl::Byte>(data, data + size));
    rtl::TStringList sections, keys;
    ini.ReadSections(sections);
    for (const auto& s : sections.Items()) {
        ini.ReadSection(s, keys);
        for (const auto& k : keys.Items()) {
            (void)ini.ReadInteger(s, k, 0);
            (void)ini.ReadBool(s, k, false);
        }
    }
    ini.WriteString(u"Options", u"Zoom", u"100\r\n[x]");
    ini.EraseSection(u"TMenus");
    const std::string once = ini.ToBytes();
    rtl::TMemIniFile again;
    again.LoadFromBytes(std::vector<rtl::Byte>(once.begin(), once.end()));
    if (again.ToBytes() != once) std::abort();
    if (again.ReadString(u"Options", u"Zoom", u"") != ini.ReadString(u"Options", u"Zoom", u"")) std::abort();
    return 0;
}
