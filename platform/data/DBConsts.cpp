/*
 * Builds the framework's error texts and throws them, with both database raisers ending in
 * DatabaseError, which adds the component prefix.
 */
#include "platform/data/DBConsts.h"

namespace data {

std::string FormatMessage(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // Inserted text is not rescanned, so a field named "%s" stays intact; once the arguments
        // run out, a further "%s" is copied literally.
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

void DatabaseError(std::string_view message, const rtl::String& componentName) {
    if (componentName.empty()) throw EDatabaseError(std::string(message));
    throw EDatabaseError(rtl::U8(componentName) + ": " + std::string(message));
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string_view> args,
                      const rtl::String& componentName) {
    DatabaseError(FormatMessage(fmt, args), componentName);
}

// EAbort does not derive from EDatabaseError, so a catch for database errors lets it pass.
void Abort() { throw EAbort(std::string(SOperationAborted)); }

}  // namespace data
