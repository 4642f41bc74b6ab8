// Runs Bramor.Nolt.Register as a program and checks its standard output, standard
// error and full exit code for every command and failure. Registration and listing
// run in the test build, against the file-backed fake of CNG's configuration; -stop
// runs the shipped build against real processes; the shipped build's imports are
// read from its file. Output is read redirected into files, and from the screen of a
// console that the screen helper runs the tool on.
//
//   register_test.exe <shipped tool> <test-build tool> <idle program> <screen helper>

#include <windows.h>
#include <tlhelp32.h>

#include <sstream>
#include <string>
#include <vector>

#include "pe_imports.h"
#include "test_report.h"
#include "tool_run.h"
#include "wide_text.h"

namespace {

// Every expected call and provider record below is built from this name.
const std::string kProvider = "Tavrin Key Storage Provider";
// This is the registration text as the fake records it for the tool's registration. Listing seeds
// reuse it for any provider.
const std::string kRegistration =
    "aliases=0 user=Tavrin.Ksp.dll interfaces=0x00010001/flags=0x00000001/functions=KEY_STORAGE kernel=none";
// Printed as the second line after any unrecognized command.
const std::string kUsage = "Usage: Bramor.Nolt.Register [-enum | -register | -unregister | -stop]";
const std::string kOtherProvider = "Platform Software Key Storage Provider";
// Holds CJK characters. It is used to check that names outside ASCII come out whole on both
// redirected output and the console.
const std::string kNonAsciiProvider = "KSP \u540d\u524d Provider";

// Uses the same tab-joined form that FakeStore::Save writes, so expected lines compare directly
// with the store file's lines.
std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : "\t") + fields[i];
    return line;
}

// The console text of these lines, as the C run-time writes it (CR LF line ends).
std::string consoleText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Exit codes are compared through this text form, so a mismatch shows as a hex status rather than
// a large decimal.
std::string hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

// The calls the tool makes, as the fake records them.
const std::string kRegisterCall =
    joinFields({"call", "BCryptRegisterProvider", kProvider, "flags=0x00000001", kRegistration});
// Like the other constants here, this is the exact store line the fake writes for the call,
// arguments included.
const std::string kAddFunctionCall =
    joinFields({"call", "BCryptAddContextFunction", "table=1", "context=(null)", "interface=0x00010001",
                "function=KEY_STORAGE", "position=0x00000000"});
const std::string kAddProviderCall =
    joinFields({"call", "BCryptAddContextFunctionProvider", "table=1", "context=(null)", "interface=0x00010001",
                "function=KEY_STORAGE", "provider=" + kProvider, "position=0x00000000"});
const std::string kRemoveProviderCall =
    joinFields({"call", "BCryptRemoveContextFunctionProvider", "table=1", "context=(null)", "interface=0x00010001",
                "function=KEY_STORAGE", "provider=" + kProvider});
const std::string kUnregisterCall = joinFields({"call", "BCryptUnregisterProvider", kProvider});
// Listing passes a zero size and a null buffer, so the buffer comes from the fake and is released
// by the kFreeCall that follows.
const std::string kEnumCall = joinFields({"call", "BCryptEnumRegisteredProviders", "size=0", "buffer=null"});
const std::string kFreeCall = joinFields({"call", "BCryptFreeBuffer", "buffer"});

const std::string kRegisteredProvider = joinFields({"provider", kProvider, kRegistration});
// The function record is for table 1, context "Default", with the providers in the given order,
// top first. An empty list gives a function with no providers, which is what is left when adding
// the provider fails.
std::string keyStorageFunction(const std::vector<std::string>& providers) {
    std::vector<std::string> fields{"function", "1", "Default", "0x00010001", "KEY_STORAGE"};
    fields.insert(fields.end(), providers.begin(), providers.end());
    return joinFields(fields);
}
// A seed line that makes every call of api return status and change nothing.
std::string failing(const std::string& api, DWORD status) { return joinFields({"fail", api, hex(status)}); }

class RegisterTest {
public:
    // The scratch folder is named after this process id, so separate test processes get separate
    // stores. The variable is set in this process's environment, which the tools started from here
    // inherit.
    RegisterTest(std::wstring shipped, std::wstring testBuild, std::wstring idleProgram, std::wstring screenHelper)
        : shipped_(std::move(shipped)),
          testBuild_(std::move(testBuild)),
          idleProgram_(std::move(idleProgram)),
          screenHelper_(std::move(screenHelper)) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        scratch_ = std::wstring(folder) + L"tavrin-register-test-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(scratch_.c_str(), nullptr);
        store_ = scratch_ + L"\\cng-store.txt";
        SetEnvironmentVariableW(L"TAVRIN_FAKE_CNG_STORE", store_.c_str());
    }

    // Every case that runs the test build, or reads the store afterwards, seeds the store first,
    // so no case depends on the state an earlier one left. The return of Finish becomes the
    // process's exit code.
    int Run() {
        listing();
        listingNamesOutsideAscii();
        listingFailures();
        registration();
        registrationOverwritten();
        registrationFailures();
        unregistration();
        unregistrationResults();
        unrecognizedCommands();
        onConsole();
        stop();
        stopWithoutSnapshot();
        imports();
        return report_.Finish();
    }

private:
    // The fake's state before a run: lines of records.
    void seed(const std::vector<std::string>& records) {
        // Overwrites the whole store, so records from an earlier case never carry over.
        std::string content;
        for (const std::string& record : records) content += record + "\n";
        WriteWholeFile(store_, content);
    }

    // The fake's records after a run, split into calls and state.
    void readStore(std::vector<std::string>& calls, std::vector<std::string>& state) {
        // Lines beginning "call\t" go to calls and all others to state, each in file order. If the
        // store cannot be read, the check fails and both lists stay empty.
        std::string content;
        report_.Check(ReadWholeFile(store_, content), "the fake's store can be read");
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) (line.rfind("call\t", 0) == 0 ? calls : state).push_back(line);
    }

    ToolRun runTool(const std::wstring& program, const std::vector<std::wstring>& arguments) {
        // finished must be true for the check to pass. When the tool did not start at all, the
        // message shows the start error instead.
        ToolRun run = RunTool(program, arguments, scratch_);
        report_.Check(run.finished, run.startError == 0 ? std::string("the tool ran and ended by itself")
                                                        : "the tool started, error " + std::to_string(run.startError));
        return run;
    }

    // Runs the test build on a seeded store and checks everything it left behind.
    struct Expected {
        // Lines expected on standard output, without line ends; consoleText adds the CR LF.
        std::vector<std::string> out;
        // Compared through hex, so every bit of an NTSTATUS value counts.
        DWORD exitCode;
        std::vector<std::string> calls;
        std::vector<std::string> state;
    };
    void expectRun(const std::vector<std::wstring>& arguments, const std::vector<std::string>& seeded,
                   const Expected& expected) {
        // Seeding first means the run starts from exactly these records.
        seed(seeded);
        const ToolRun run = runTool(testBuild_, arguments);
        report_.CheckEqual(run.out, consoleText(expected.out), "standard output");
        // Standard error must be empty in every expectRun case, failures included, because the
        // tool's error messages are expected on standard output.
        report_.CheckEqual(run.err, std::string(), "standard error");
        report_.CheckEqual(hex(run.exitCode), hex(expected.exitCode), "exit code");
        std::vector<std::string> calls, state;
        readStore(calls, state);
        // Calls and state are each compared as one joined text, so a single check shows the whole
        // difference.
        report_.CheckEqual(joinLines(calls), joinLines(expected.calls), "calls made, in order");
        report_.CheckEqual(joinLines(state), joinLines(expected.state), "CNG configuration afterwards");
    }

    static std::string joinLines(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    void listing() {
        const std::vector<std::string> registered = {
            joinFields({"provider", kOtherProvider, "aliases=0 user=other.dll interfaces= kernel=none"}),
            kRegisteredProvider,
            joinFields({"provider", "Platform Primitive Provider", "aliases=0 user=prim.dll interfaces= kernel=none"}),
        };
        std::vector<std::string> afterwards = registered;
        // One listing leaves "buffers 1 1 0": one buffer handed out, one released, and no bad
        // releases. The record is appended after the providers.
        afterwards.push_back("buffers\t1\t1\t0");
        // No argument and -enum in any letter case list every provider, in CNG's
        // order; arguments after the first are ignored.
        const std::vector<std::vector<std::wstring>> commandLines = {
            {}, {L"-enum"}, {L"-ENUM"}, {L"-eNuM", L"-register", L"extra"}};
        // Every command line runs against the same seed. The last one shows that "-eNuM" decides
        // the command and the "-register" after it is ignored.
        for (const auto& arguments : commandLines) {
            // An empty argument list names the case "no argument".
            report_.Case("listing[" + WideToUtf8(arguments.empty() ? L"no argument" : arguments[0]) + "]", [&] {
                expectRun(arguments, registered,
                          {{kOtherProvider, kProvider, "Platform Primitive Provider"}, 0, {kEnumCall, kFreeCall},
                           afterwards});
            });
        }
    }

    void listingNamesOutsideAscii() {
        // Every name whole, as UTF-8 on redirected output: Latin-1, CJK, a character
        // beyond the Basic Multilingual Plane.
        const std::vector<std::string> names = {kNonAsciiProvider, "Fournisseur cl\u00e9 \u00e0 d\u00e9placer",
                                                "Provider \U0001D11E", kProvider};
        // Each name gets a provider record in the same order, and the listing must print them in
        // that order.
        std::vector<std::string> registered;
        for (const std::string& name : names) registered.push_back(joinFields({"provider", name, kRegistration}));
        std::vector<std::string> afterwards = registered;
        afterwards.push_back("buffers\t1\t1\t0");
        report_.Case("listing/names outside ASCII", [&] {
            expectRun({L"-enum"}, registered, {names, 0, {kEnumCall, kFreeCall}, afterwards});
        });
    }

    void listingFailures() {
        struct Row {
            std::string name;
            std::vector<std::string> seeded;
            std::vector<std::string> out;
            std::vector<std::string> calls;
            std::vector<std::string> state;
        };
        const std::string enumFails = failing("BCryptEnumRegisteredProviders", 0xC0000001);
        // Every row exits with 0. A failed listing makes no free call and leaves no buffers
        // record; a null buffer is reported the same way. With nothing registered, the tool prints
        // nothing but still frees the buffer.
        const std::vector<Row> rows = {
            {"no provider registered", {}, {}, {kEnumCall, kFreeCall}, {"buffers\t1\t1\t0"}},
            {"listing fails",
             {enumFails},
             {"BCryptEnumRegisteredProviders failed with error code 0xc0000001"},
             {kEnumCall},
             {enumFails}},
            {"listing without a buffer",
             {kRegisteredProvider, "enum-returns-null"},
             {"BCryptEnumRegisteredProviders returned a NULL ptr"},
             {kEnumCall},
             {kRegisteredProvider, "enum-returns-null"}},
        };
        for (const Row& row : rows) {
            report_.Case("listing/" + row.name, [&] {
                expectRun({L"-enum"}, row.seeded, {row.out, 0, row.calls, row.state});
            });
        }
    }

    void registration() {
        // From an empty store, -register makes three calls and leaves the provider record plus a
        // function that lists only this provider.
        report_.Case("register/fresh configuration", [&] {
            expectRun({L"-register"}, {}, {{}, 0, {kRegisterCall, kAddFunctionCall, kAddProviderCall},
                                           {kRegisteredProvider, keyStorageFunction({kProvider})}});
        });
    }

    void registrationOverwritten() {
        // An earlier registration with another image, and our provider below another one:
        // both runs overwrite the registration and put the provider back on top, once.
        report_.Case("register/again over an earlier registration", [&] {
            // The seed holds an older image name, with this provider second under the other one.
            seed({joinFields({"provider", kProvider, "aliases=0 user=Old.Ksp.dll interfaces= kernel=none"}),
                  keyStorageFunction({kOtherProvider, kProvider})});
            // Two runs check that repeating adds nothing. Each run makes the same three calls, and
            // afterwards there is one provider record with the new registration and this provider
            // listed once, above the other.
            for (int run = 0; run < 2; ++run) {
                const ToolRun result = runTool(testBuild_, {L"-register"});
                report_.CheckEqual(result.out + result.err, std::string(), "no output");
                report_.CheckEqual(hex(result.exitCode), hex(0), "exit code");
            }
            std::vector<std::string> calls, state;
            readStore(calls, state);
            const std::vector<std::string> oneRun = {kRegisterCall, kAddFunctionCall, kAddProviderCall};
            std::vector<std::string> twoRuns = oneRun;
            twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
            report_.CheckEqual(joinLines(calls), joinLines(twoRuns), "calls made, in order");
            report_.CheckEqual(joinLines(state),
                               joinLines({kRegisteredProvider, keyStorageFunction({kProvider, kOtherProvider})}),
                               "CNG configuration afterwards");
        });
    }

    void registrationFailures() {
        struct Row {
            std::string api;
            DWORD status;
            std::vector<std::string> out;
            DWORD exitCode;
            // How many of the three calls are made. The failing call is the last, since each later
            // step is skipped.
            size_t callsMade;
            std::vector<std::string> state;  // after the "fail" record
        };
        // Example for the BCryptAddContextFunction row: the register call succeeds and leaves the
        // provider record, the add call fails and changes nothing, and the exit code is that
        // status itself.
        const std::vector<Row> rows = {
            {"BCryptRegisterProvider", 0xC0000022, {"BCryptRegisterProvider failed with error code 0xc0000022"},
             0xC0000022, 1, {}},
            {"BCryptAddContextFunction", 0xC000009A, {"BCryptAddContextFunction failed with error code 0xc000009a"},
             0xC000009A, 2, {kRegisteredProvider}},
            {"BCryptAddContextFunctionProvider", 0xC000000D,
             {"BCryptAddContextFunctionProvider failed with error code 0xc000000d"}, 0xC000000D, 3,
             {kRegisteredProvider, keyStorageFunction({})}},
            // Not negative, so not a failure: the next steps are made.
            {"BCryptRegisterProvider", 0x40000000, {}, 0, 3, {keyStorageFunction({kProvider})}},
        };
        const std::vector<std::string> allCalls = {kRegisterCall, kAddFunctionCall, kAddProviderCall};
        for (const Row& row : rows) {
            report_.Case("register/" + row.api + " returns " + hex(row.status), [&] {
                // The fail record stays in the store and comes first in state, because the fake
                // saves records in their order.
                std::vector<std::string> state{failing(row.api, row.status)};
                state.insert(state.end(), row.state.begin(), row.state.end());
                // The first callsMade entries of allCalls are the calls expected.
                expectRun({L"-register"}, {failing(row.api, row.status)},
                          {row.out, row.exitCode, {allCalls.begin(), allCalls.begin() + row.callsMade}, state});
            });
        }
    }

    void unregistration() {
        // The provider leaves the list and the registry; the function and the other
        // provider listed there stay.
        report_.Case("unregister/registered provider", [&] {
            // Only this provider leaves the function's list. The other provider and the function
            // record stay.
            expectRun({L"-unregister"}, {kRegisteredProvider, keyStorageFunction({kProvider, kOtherProvider})},
                      {{}, 0, {kRemoveProviderCall, kUnregisterCall}, {keyStorageFunction({kOtherProvider})}});
        });
    }

    void unregistrationResults() {
        const std::string removeFails = failing("BCryptRemoveContextFunctionProvider", 0xC0000022);
        const std::string unregisterFails = failing("BCryptUnregisterProvider", 0xC000000D);
        const std::string removeMessage = "BCryptRemoveContextFunctionProvider failed with error code 0xc0000022";
        const std::string unregisterMessage = "BCryptUnregisterProvider failed with error code 0xc000000d";
        struct Row {
            std::string name;
            std::vector<std::string> seeded;
            std::vector<std::string> out;
            DWORD exitCode;
            std::vector<std::string> state;
        };
        // Both calls are made even when the first fails. With nothing registered, neither call
        // reports an error and the exit code is 0. When removal succeeds but unregistration fails,
        // the function loses the provider while the provider record stays. When both fail, the
        // exit code is removal's 0xC0000022, the first failure, not the later one.
        const std::vector<Row> rows = {
            {"nothing registered: both calls find nothing", {}, {}, 0, {}},
            {"removal from the list fails",
             {removeFails, kRegisteredProvider, keyStorageFunction({kProvider})},
             {removeMessage},
             0xC0000022,
             {removeFails, keyStorageFunction({kProvider})}},
            {"unregistration fails",
             {unregisterFails, kRegisteredProvider, keyStorageFunction({kProvider})},
             {unregisterMessage},
             0xC000000D,
             {unregisterFails, kRegisteredProvider, keyStorageFunction({})}},
            {"both fail",
             {removeFails, unregisterFails, kRegisteredProvider},
             {removeMessage, unregisterMessage},
             0xC0000022,
             {removeFails, unregisterFails, kRegisteredProvider}},
        };
        for (const Row& row : rows) {
            report_.Case("unregister/" + row.name, [&] {
                expectRun({L"-unregister"}, row.seeded,
                          {row.out, row.exitCode, {kRemoveProviderCall, kUnregisterCall}, row.state});
            });
        }
    }

    void unrecognizedCommands() {
        // A slash for the hyphen, letters added or missing, an empty argument, characters
        // outside ASCII (one beyond the Basic Multilingual Plane too): no call reaches
        // CNG, and the argument is printed whole, as UTF-8 on redirected output.
        for (const std::wstring argument : {L"/register", L"-registerx", L"-enu", L"", L"stop", L"-unregister ",
                                            L"-r\u00e9gister", L"-\u540d\u524d", L"abc\u20acx", L"-\U0001D11E"}) {
            // Each bad first argument is followed by "-register", which must not run: no calls are
            // made, the store stays empty and the exit code is 1. Matching is exact apart from
            // letter case, so "-unregister " with a trailing space and "-enu" are both rejected.
            report_.Case("unrecognized[" + WideToUtf8(argument) + "]", [&] {
                expectRun({argument, L"-register"}, {},
                          {{"Unrecognized command \"" + WideToUtf8(argument) + "\"", kUsage}, 1, {}, {}});
            });
        }
        // The shipped build uses the system's CNG, so only arguments that are rejected before any
        // CNG call are run against it.
        for (const std::wstring argument : {L"/enum", L"abc\u20acx"}) {
            report_.Case("unrecognized/shipped build[" + WideToUtf8(argument) + "]", [&] {
                const ToolRun run = runTool(shipped_, {argument});
                const std::string message = "Unrecognized command \"" + WideToUtf8(argument) + "\"";
                report_.CheckEqual(run.out, consoleText({message, kUsage}), "standard output");
                report_.CheckEqual(run.err, std::string(), "standard error");
                report_.CheckEqual(run.exitCode, DWORD{1}, "exit code");
            });
        }
    }

    void onConsole() {
        // On a console the text appears as written. (Wine's console shows a character
        // beyond the Basic Multilingual Plane as two replacement characters, so these
        // stay within it.)
        struct Row {
            std::string name;
            std::wstring program;
            std::vector<std::wstring> arguments;
            std::vector<std::string> seeded;
            std::vector<std::string> screen;
            DWORD exitCode;
        };
        // The first row runs the shipped build and the others the test build, whose listing reads
        // the seeded providers.
        const std::vector<Row> rows = {
            {"unrecognized[abc\u20acx]",
             shipped_,
             {L"abc\u20acx"},
             {},
             {"Unrecognized command \"abc\u20acx\"", kUsage},
             1},
            {"unrecognized[-r\u00e9gister]",
             testBuild_,
             {L"-r\u00e9gister"},
             {},
             {"Unrecognized command \"-r\u00e9gister\"", kUsage},
             1},
            {"listing",
             testBuild_,
             {L"-enum"},
             {joinFields({"provider", kNonAsciiProvider, kRegistration}), kRegisteredProvider},
             {kNonAsciiProvider, kProvider},
             0},
        };
        for (const Row& row : rows) {
            report_.Case("console/" + row.name, [&] {
                seed(row.seeded);
                // The screen helper runs the program on a console and returns the screen's text in
                // out. The lines end in LF, as built by joinLines, unlike the CR LF that
                // consoleText gives for redirected output.
                const ToolRun run = RunToolOnConsole(screenHelper_, row.program, row.arguments, scratch_);
                report_.Check(run.finished, "the screen helper ran and ended by itself");
                report_.CheckEqual(run.out, joinLines(row.screen), "the console's screen");
                report_.CheckEqual(run.err, std::string(), "the screen helper's errors");
                report_.CheckEqual(hex(run.exitCode), hex(row.exitCode), "exit code");
            });
        }
    }

    // Processes of this prefix whose executable is named `name`, in any letter case.
    static int runningCount(const wchar_t* name) {
        // A failed snapshot returns -1, which never equals any count the checks expect.
        int count = 0;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return -1;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            // The full executable name is compared ignoring case. Both "TAVRIN DESKTOP.EXE" and
            // the mixed-case copy count, but a longer name such as the updater's does not.
            if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
        }
        CloseHandle(snapshot);
        return count;
    }

    // Starts a copy of the idle program under this file name, in a folder of its own.
    HANDLE startIdleAs(const std::wstring& folder, const std::wstring& name) {
        // Each copy gets its own folder, so two copies whose names differ only in letter case do
        // not overwrite each other on a file system that ignores case.
        const std::wstring directory = scratch_ + L"\\" + folder;
        const std::wstring path = directory + L"\\" + name;
        CreateDirectoryW(directory.c_str(), nullptr);
        // FALSE lets the copy replace a file already at that path. On failure the function returns
        // nullptr.
        if (!CopyFileW(idleProgram_.c_str(), path.c_str(), FALSE)) return nullptr;
        // CreateProcessW may write into its command-line buffer, so a modifiable string is passed.
        std::wstring commandLine = QuoteArgument(path);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            idleStartError_ = GetLastError();
            return nullptr;
        }
        // Only the process handle is kept, for waiting and reading the exit code.
        CloseHandle(process.hThread);
        return process.hProcess;
    }

    void stop() {
        report_.Case("stop/none running", [&] {
            // Assumes no process of that name is running on the machine before the test.
            report_.CheckEqual(runningCount(L"Tavrin Desktop.exe"), 0, "no Tavrin Desktop before the run");
            const ToolRun run = runTool(shipped_, {L"-stop"});
            report_.CheckEqual(run.out + run.err, std::string(), "no output");
            report_.CheckEqual(run.exitCode, DWORD{0}, "exit code");
        });
        report_.Case("stop/two running, another name left alone", [&] {
            const HANDLE first = startIdleAs(L"first", L"Tavrin Desktop.exe");
            const HANDLE second = startIdleAs(L"second", L"TAVRIN DESKTOP.EXE");
            const HANDLE other = startIdleAs(L"other", L"Tavrin Desktop Updater.exe");
            // Ends each started copy with exit code 9 and closes its handle. Skipping null handles
            // lets it clean up after a partial start.
            const auto endAll = [&] {
                for (HANDLE process : {first, second, other}) {
                    if (process == nullptr) continue;
                    TerminateProcess(process, 9);
                    CloseHandle(process);
                }
            };
            if (!report_.Check(first && second && other,
                               "the idle programs started, error " + std::to_string(idleStartError_))) {
                return endAll();
            }
            // The system lists a new process by name once it has started up.
            for (int i = 0; i < 100 && runningCount(L"Tavrin Desktop.exe") < 2; ++i) Sleep(100);
            report_.CheckEqual(runningCount(L"Tavrin Desktop.exe"), 2, "two Tavrin Desktop before the run");

            // The extra argument checks that -stop ignores whatever follows it.
            const ToolRun run = runTool(shipped_, {L"-stop", L"extra"});
            report_.CheckEqual(run.out + run.err, std::string(), "no output");
            report_.CheckEqual(run.exitCode, DWORD{0}, "exit code");
            for (HANDLE process : {first, second}) {
                // Starts at 7, the idle program's own exit value, so a copy that ended by itself
                // fails the check for 0.
                DWORD exitCode = 7;
                report_.CheckEqual(WaitForSingleObject(process, 10000), DWORD{WAIT_OBJECT_0}, "Tavrin Desktop ended");
                GetExitCodeProcess(process, &exitCode);
                report_.CheckEqual(exitCode, DWORD{0}, "terminated with exit code 0");
            }
            // A zero-length wait returns WAIT_TIMEOUT only while the process is still alive.
            report_.CheckEqual(WaitForSingleObject(other, 0), DWORD{WAIT_TIMEOUT}, "the other program still runs");
            endAll();
        });
    }

    void stopWithoutSnapshot() {
        report_.Case("stop/snapshot fails", [&] {
            // Runs the test build, whose snapshot goes through the fake. The failure is reported
            // on standard error while the exit code stays 0, and exactly one call is recorded,
            // showing the flags and process id that were asked for.
            seed({failing("CreateToolhelp32Snapshot", 0xC0000022)});
            const ToolRun run = runTool(testBuild_, {L"-stop"});
            report_.CheckEqual(run.out, std::string(), "standard output");
            report_.CheckEqual(run.err, consoleText({"Failed to create process snapshot."}), "standard error");
            report_.CheckEqual(run.exitCode, DWORD{0}, "exit code");
            std::vector<std::string> calls, state;
            readStore(calls, state);
            report_.CheckEqual(joinLines(calls),
                               joinLines({"call\tCreateToolhelp32Snapshot\tflags=0x00000002\tprocess=0"}),
                               "the snapshot asked for");
        });
    }

    void imports() {
        report_.Case("imports/shipped build links the real bcrypt", [&] {
            const ImportTable shipped = ReadImports(shipped_);
            // The set must match exactly, so one extra or missing bcrypt import fails the check.
            const std::set<std::string> expected = {
                "BCryptAddContextFunction",           "BCryptAddContextFunctionProvider",
                "BCryptEnumRegisteredProviders",      "BCryptFreeBuffer",
                "BCryptRegisterProvider",             "BCryptRemoveContextFunctionProvider",
                "BCryptUnregisterProvider"};
            const auto bcrypt = shipped.find("bcrypt.dll");
            if (!report_.Check(bcrypt != shipped.end(), "imports from bcrypt.dll")) return;
            std::string names;
            // The names found are listed in the message, so a failure shows the actual imports.
            for (const std::string& name : bcrypt->second) names += name + " ";
            report_.Check(bcrypt->second == expected, "the bcrypt imports: " + names);
            for (const char* process : {"CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW", "OpenProcess",
                                        "TerminateProcess"}) {
                // count comes first because at() throws when kernel32.dll is not in the table.
                report_.Check(shipped.count("kernel32.dll") && shipped.at("kernel32.dll").count(process),
                              std::string("imports ") + process + " from kernel32.dll");
            }
        });
        report_.Case("imports/test build has no bcrypt", [&] {
            // The test build must not import from bcrypt.dll at all.
            report_.Check(ReadImports(testBuild_).count("bcrypt.dll") == 0, "no import from bcrypt.dll");
        });
    }

    TestReport report_{"register"};
    std::wstring shipped_;
    std::wstring testBuild_;
    std::wstring idleProgram_;
    std::wstring screenHelper_;
    // A per-process temporary folder that holds the store and the idle copies, and is passed to
    // every RunTool call.
    std::wstring scratch_;
    std::wstring store_;
    DWORD idleStartError_ = 0;  // the system's error when an idle program could not be started
};

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    // Exactly four paths are required; with any other count, 2 is returned before any case runs.
    if (argc != 5) {
        printf("usage: register_test <shipped tool> <test-build tool> <idle program> <screen helper>\n");
        return 2;
    }
    return RegisterTest(argv[1], argv[2], argv[3], argv[4]).Run();
}
