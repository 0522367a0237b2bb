// The check before an operation's first child: the key, the host where it is required, and the CLI
// where the operation looks for it.

#include "core/operation.hpp"
#include "core/support/operation_fixture.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace zv::test {
namespace {

using core::CliLookup;
using core::MissingCredential;

class CredentialsTest : public OperationTest {
  protected:
    CredentialsTest() { fs::create_directories(no_cli()); }
    fs::path no_cli() const { return local("empty"); }
};

TEST_F(CredentialsTest, SaysWhatIsMissingKeyFirst) {
    const struct {
        const char* what;
        const char* key;
        const char* host;
        bool host_required;
        CliLookup lookup;
        bool cli_on_path;
        MissingCredential missing;
    } cases[] = {
        {"all there", "key-1", "host.test", true, CliLookup::located, true, MissingCredential::nothing},
        {"on the search path", "key-1", "", false, CliLookup::search_path, true, MissingCredential::nothing},
        {"not looked for", "key-1", "", false, CliLookup::none, false, MissingCredential::nothing},
        {"key before CLI", "", "host.test", false, CliLookup::located, false, MissingCredential::key},
        {"required host", "key-1", "", true, CliLookup::none, true, MissingCredential::key},
        {"not on the search path", "key-1", "", false, CliLookup::search_path, false, MissingCredential::cli},
        {"not located", "key-1", "host.test", true, CliLookup::located, false, MissingCredential::cli},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> path;
        if (!c.cli_on_path) {
            path.emplace("PATH", to_utf8(no_cli()));
        }
        const core::CredentialCheck check = core::check_credentials(c.key, c.host, c.host_required, c.lookup);
        EXPECT_EQ(check.missing, c.missing);
        if (c.missing == MissingCredential::nothing) {
            EXPECT_EQ(check.credentials.api_key, c.key);
            EXPECT_EQ(check.credentials.zv_exec, c.lookup == CliLookup::none ? "" : cli.path());
        }
    }
}

// The search for the CLI's file below the home folder cannot be made: the CLI is missing, as the
// operations report it, instead of a failure that no box would show.
TEST_F(CredentialsTest, WithoutAHomeFolderTheCliIsMissing) {
    const ScopedEnv path("PATH", to_utf8(no_cli()));
#ifdef _WIN32
    const ScopedEnv home("USERPROFILE", std::nullopt);
#else
    const ScopedEnv home("HOME", std::nullopt);
#endif
    EXPECT_EQ(core::check_credentials("key-1", "host.test", true, CliLookup::located).missing,
              MissingCredential::cli);
}

} // namespace
} // namespace zv::test
