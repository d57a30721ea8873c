// Kestrine: opens the terminal function of an environment in a panel of the
// terminal of this Windows session, or the environment's web address in the
// browser when that does not succeed.
#include <launcher/Environment.h>
#include <launcher/TerminalRoad.h>

#include <windows.h>
#include <shellapi.h>

namespace {

const int kPanel = 1;
const DWORD kPauseMs = 1000;

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    std::optional<vantrel::launcher::EnvironmentEntry> environment =
        vantrel::launcher::FindEnvironment(commandLine);
    if (!environment) {
        MessageBoxW(nullptr, L"Usage: Kestrine.exe <dev|beta|prod>", L"Invalid argument",
                    MB_OK | MB_ICONQUESTION);
        return 1;
    }
    if (!vantrel::launcher::OpenFunctionInTerminal(environment->mnemonic.c_str(),
                                                   environment->tails.c_str(), kPanel)) {
        ShellExecuteA(nullptr, "open", environment->url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    Sleep(kPauseMs);
    return 0;
}
