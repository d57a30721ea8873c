// The environments the launcher knows: each one's web address and the
// terminal function it opens.
#ifndef VANTREL_LAUNCHER_ENVIRONMENT_H
#define VANTREL_LAUNCHER_ENVIRONMENT_H

#include <optional>
#include <string>

namespace vantrel {
namespace launcher {

// One environment's settings.
struct EnvironmentEntry {
    // Opened in the browser when the terminal cannot run the function.
    std::string url;
    // The terminal function to run and its tails ("" for none).
    std::string mnemonic;
    std::string tails;
};

// The row of the environment the argument names, or nothing. The argument is
// taken whole: blanks (0x20 only) around it are removed, letters A to Z
// lower-cased, and the result compared byte for byte with "dev", "beta" and
// "prod"; quotation marks, tabs and further words make it match nothing.
std::optional<EnvironmentEntry> FindEnvironment(const char* argument);

// The text with exactly the letters A to Z lower-cased; every other byte,
// those at or above 0x80 included, copied unchanged.
std::string ToLower(const std::string& text);

}  // namespace launcher
}  // namespace vantrel

#endif
