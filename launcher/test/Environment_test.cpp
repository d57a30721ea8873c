// The environment table and the reading of the command-line argument.
#include <launcher/Environment.h>

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace launcher {
namespace {

// Checks the argument look-up against a table of accepted and rejected spellings, and the
// lower-casing against every byte value except zero. Rows with an address must yield that address
// and the shared function and tails; rows with a null address must yield nothing.
const char kDevUrl[] = "https://vuz-dev.vantrel.com:8443/vuz-builder";
const char kBetaUrl[] = "https://vuz-beta.vantrel.com/vuz-builder";
const char kProdUrl[] = "https://vuz.vantrel.com/vuz-builder";

TEST(FindEnvironmentTest, TrimmedAndLowerCasedKeysSelectTheirRow) {
    // The literal "\xC4" "EV" is written in two pieces because E is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    struct Case {
        const char* argument;
        const char* url;  // null: nothing found
    } cases[] = {
        {"dev", kDevUrl},
        {"DEV", kDevUrl},
        {" DEV ", kDevUrl},
        {"   dev", kDevUrl},
        {"bEtA", kBetaUrl},
        {"Prod", kProdUrl},
        {"  prod  ", kProdUrl},
        {"", nullptr},
        {"   ", nullptr},
        {nullptr, nullptr},
        {"dev\t", nullptr},       // only blanks are removed
        {"\tdev", nullptr},
        {"\"dev\"", nullptr},     // quotation marks stay
        {"dev beta", nullptr},    // the argument is taken whole
        {"dev ", kDevUrl},
        {"de v", nullptr},
        {"dev\xC9", nullptr},     // bytes above 0x80 are copied, not folded
        {"\xC4" "EV", nullptr},
        {"development", nullptr},
        {"prod.", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<EnvironmentEntry> found = FindEnvironment(c.argument);
        const std::string shown = c.argument != nullptr ? c.argument : "(null)";
        if (c.url == nullptr) {
            EXPECT_FALSE(found) << "[" << shown << "]";
            continue;
        }
        // Ends the test here on a miss, since the lines below dereference the optional.
        ASSERT_TRUE(found) << "[" << shown << "]";
        EXPECT_EQ(c.url, found->url);
        EXPECT_EQ("WUXO", found->mnemonic);
        EXPECT_EQ("MZTA", found->tails);
    }
}

TEST(ToLowerTest, OnlyTheLettersAToZChange) {
    std::string every;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 1; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    std::string lower = ToLower(every);
    ASSERT_EQ(every.size(), lower.size());
    for (size_t i = 0; i < every.size(); ++i) {
        unsigned char in = static_cast<unsigned char>(every[i]);
        unsigned char out = static_cast<unsigned char>(lower[i]);
        // For example 'A' (65) must become 97, while 0xC9 (201) must stay 201.
        unsigned char expected = in >= 'A' && in <= 'Z' ? static_cast<unsigned char>(in + 32) : in;
        EXPECT_EQ(expected, out) << "byte " << static_cast<int>(in);
    }
}

}  // namespace
}  // namespace launcher
}  // namespace vantrel
