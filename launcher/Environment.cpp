// The environment table and the look-up of the command-line argument.
#include <launcher/Environment.h>

#include <cctype>
#include <unordered_map>

namespace vantrel {
namespace launcher {

namespace {

typedef std::unordered_map<std::string, EnvironmentEntry> EnvironmentTable;

// Built on first use, so it is destroyed before every static object made
// before WinMain runs.
const EnvironmentTable& Environments() {
    static const EnvironmentTable table = {
        {"dev", {"https://vuz-dev.vantrel.com:8443/vuz-builder", "WUXO", "MZTA"}},
        {"beta", {"https://vuz-beta.vantrel.com/vuz-builder", "WUXO", "MZTA"}},
        {"prod", {"https://vuz.vantrel.com/vuz-builder", "WUXO", "MZTA"}},
    };
    return table;
}

std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string ToLower(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) {
        // tolower takes the byte as an unsigned char: a negative char is
        // outside its domain.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::optional<EnvironmentEntry> FindEnvironment(const char* argument) {
    std::string key = ToLower(TrimBlanks(argument != nullptr ? argument : ""));
    const EnvironmentTable& table = Environments();
    auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace launcher
}  // namespace vantrel
