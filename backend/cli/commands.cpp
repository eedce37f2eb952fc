/*
 * Carries out the command line's subcommands on top of the same App object the window uses. A job
 * command first takes its secrets, then calls start, which saves the real standard output, builds
 * the shell and starts the app; after that it fetches the catalogue and chooses the product.
 * Longer work runs inside step, which ties a cancel action to an interrupt, while its events reach
 * the user through the shell. Some verdicts are not return values: they are read from the last
 * event text or the stored job record. Commands end through fail or finish, which turn the outcome
 * into messages and an exit status, except the listing commands, which write their result straight
 * to the saved output.
 */
#include "cli/commands.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/build_checks.h"
#include "app/progress.h"
#include "app/script_job.h"
#include "main/startup.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each name is used in up to three places that must agree: the follow call, the job that sends on
// it and the lastText call that reads the answer.
constexpr const char* kDockerChannel = "DOCKER_DETECTION_STREAM_CHANNEL";
constexpr const char* kDetectionChannel = "DETECTION_STREAM_CHANNEL";
constexpr const char* kFlashChannel = "FLASH_STREAM_CHANNEL";
constexpr const char* kFlashLogChannel = "FLASH_LOG_STREAM_CHANNEL";
constexpr const char* kDirectFlash = "flash";  // the flash job's operation type for an image on disk

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
// "a/b/img.xz" gives "img.xz".
std::string lastPathPart(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// A secret from the environment, taken out of it so that no child inherits it.
std::optional<std::string> takeEnvironment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    // Copied before unsetenv, which may invalidate the pointer getenv returned. A variable can be
    // taken once; a second call for the same name finds nothing.
    std::string value = v;
    ::unsetenv(name.c_str());
    return value;
}

// Makes stored values comparable as text whatever their JSON type: the number 0 and the string "0"
// both give "0", while a missing key and null give "".
std::string rowText(const json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Characters, not bytes: a UTF-8 name takes one column per character.
size_t columnsOf(const std::string& s) {
    size_t n = 0;
    // Skips UTF-8 continuation bytes, whose top bits are 10. For "é" (C3 A9) the first byte counts
    // and the second does not, so the width is 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Rows of cells as a table: each column as wide as its widest cell, two blanks
// between columns, the last column unpadded. Nothing is cut: a name is what
// `log NAME` takes, so it is shown whole and the columns after it move along.
std::string tableText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length; a column gets its width entry when the first row that
            // reaches it comes along.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], columnsOf(row[i]));
        }
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            // In a column 6 wide, the cell "ab" is followed by 6 - 2 + 2 = 6 blanks, so the next
            // cell starts at offset 8 as in the other rows.
            if (i + 1 < row.size()) out.append(widths[i] - columnsOf(row[i]) + 2, ' ');
        }
        out += "\n";
    }
    return out;
}

// Answers y or n on the controlling terminal; nullopt without one.
std::optional<bool> askOnTerminal(const std::string& question) {
    // Opens the terminal itself rather than using standard input, which may be a pipe that carried
    // the password, or standard output, which start has redirected.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    (void)!::write(fd, question.data(), question.size());
    std::string answer;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    ::close(fd);
    // Only these four spellings agree. An empty line, end of input or any other word counts as no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace

Session::Session(const GlobalOptions& global, Interrupts& interrupts) : global_(global), interrupts_(interrupts) {}

// Must run before anything that uses shell_ or app_. On false the reason has already been noted,
// so the commands just return kFailed.
bool Session::start() {
    // The command's own output keeps the standard output it was given; what the
    // core writes there (its echoes and debug lines) goes to standard error
    // with --verbose and nowhere otherwise, so --json output stays JSON.
    outFd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    // If the copy fails, output stays on descriptor 1, and the test below then leaves 1 alone;
    // redirecting it would send the command's own output to the wrong place.
    if (outFd_ < 0) outFd_ = 1;
    int quiet = global_.verbose ? ::dup(2) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0 && outFd_ != 1) {
        ::dup2(quiet, 1);
        ::close(quiet);
    }

    CliShellOptions o;
    o.outFd = outFd_;
    o.errFd = 2;
    o.verbose = global_.verbose;
    // --json wins over a terminal. The saved descriptor is asked, because 1 no longer leads to the
    // user's output at this point.
    o.mode = global_.json ? OutputMode::Json : ::isatty(outFd_) ? OutputMode::Terminal : OutputMode::Plain;
    struct winsize ws {};
    // Fails on a pipe or file, and some terminals report 0 columns; in both cases the default of
    // 80 stands.
    if (::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) o.columns = ws.ws_col;
    // Built before the app so that a failed start can still be reported through it.
    shell_ = std::make_shared<CliShell>(o);

    AppOptions options;
    options.env = global_.developer ? "develop" : "production";
    options.local = global_.local;
    options.notificationTask = false;
    app_ = startApp(fs::read_symlink("/proc/self/exe").c_str(), std::move(options));
    if (!app_) {
        shell_->note("the store could not be prepared (see app.log in the user-data folder)");
        return false;
    }
    // From here on the app has the shell to send its events and log messages to.
    app_->startup(shell_);
    return true;
}

// Reports an error and hands the status back, so that callers can write `return fail(...)`. Before
// start has made the shell, as with a bad password option, the text goes to the diagnostics log
// instead.
int Session::fail(int status, const std::string& text) {
    if (!shell_) {
        diagnostics::error("tarnwick-cli: " + text);
        return status;
    }
    // Ends the progress line first, so that its last state stays visible above the error instead
    // of being wiped and drawn again below it.
    shell_->endProgress();
    shell_->note("tarnwick-cli: " + text);
    shell_->end(status == kUsage ? "usage" : "failed", status, text);
    return status;
}

// Gives a job's final status. An interrupt is looked at first and outweighs both success and
// error, because a cancelled job may well report a failure that is just the result of the
// cancelling.
int Session::finish(bool success, const std::string& error) {
    if (interrupts_.interrupted()) {
        const int status = interruptedStatus(interrupts_.signal());
        shell_->endProgress();
        shell_->note("tarnwick-cli: interrupted; the job was cancelled");
        shell_->end("interrupted", status);
        return status;
    }
    if (!success) return fail(kFailed, error.empty() ? "the job failed" : error);
    shell_->end("success", kSuccess);
    return kSuccess;
}

// Runs one piece of work with a cancel action registered for its duration and returns what the
// work returns. Passing nullptr as the cancel is allowed for work that has no cancel call of its
// own.
template <class F>
auto Session::step(std::function<void()> cancel, F&& body) {
    // Every step also ends the short detection scripts, as the window's closing does.
    App& app = *app_;
    interrupts_.stepStarted([&app, cancel = std::move(cancel)] {
        if (cancel) cancel();
        app.cancel().windowHasClosed();
    });
    // The destructor removes the cancel action once body has returned, and also when it throws, so
    // a later interrupt does not cancel a step that is over.
    struct Ended {
        Interrupts& i;
        ~Ended() { i.stepEnded(); }
    } ended{interrupts_};
    return body();
}

// Takes the password from the first line of standard input or from a named variable. With neither
// option the result is an empty password, not an error.
Result<std::string> Session::password(const SecretSources& secrets) {
    std::string value;
    if (secrets.passwordStdin) {
        if (!std::getline(std::cin, value)) return Error("--password-stdin: standard input holds no line");
        // getline removes "\n" but leaves the "\r" of a Windows line end, which would otherwise
        // become part of the password.
        if (!value.empty() && value.back() == '\r') value.pop_back();
    } else if (!secrets.passwordEnv.empty()) {
        auto v = takeEnvironment(secrets.passwordEnv);
        if (!v) return Error("--password-env: the variable " + secrets.passwordEnv + " is not set");
        value = *v;
    }
    return value;
}

// Separates the two ways this can go wrong, a failed fetch and a reply that is not JSON. Parsing
// runs without exceptions, so the second is found by is_discarded.
Result<json> Session::catalogue() {
    auto text = app_->repository().FetchBSPConfiguration();
    if (!text) return text.error().wrap("the product catalogue could not be fetched");
    auto doc = json::parse(text.value(), nullptr, false);
    if (doc.is_discarded()) return Error("the product catalogue is not JSON");
    return doc;
}

// Turns the given folder into an absolute path without "." or ".." parts and without a slash at
// the end: "/srv/./ws/" becomes "/srv/ws", while "/" stays. Links are not resolved. The folder
// must already exist; it is not created here.
Result<std::string> Session::workspace(const std::string& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    std::string path = (ec ? fs::path(dir) : abs).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!fs::is_directory(path, ec)) return Error("the workspace " + path + " is not a folder");
    if (!app_->userData().ValidateWorkingDirectory(path))
        return Error("the workspace " + path + " cannot be written; choose another one");
    return path;
}

int Session::products() {
    if (!start()) return kFailed;
    auto doc = catalogue();
    if (!doc) return fail(kFailed, doc.error().text());
    auto tree = catalogueTree(doc.value());
    // The result goes straight to the saved output, not through the shell, so in JSON mode it is
    // the bare tree on one line without a closing "end" object.
    const std::string out = global_.json ? tree.dump() + "\n" : catalogueText(tree);
    (void)!::write(outFd_, out.data(), out.size());
    return kSuccess;
}

int Session::jobs() {
    if (!start()) return kFailed;
    auto list = app_->images().GetBspImageList(1, 1 << 20, {}, {}, {}, "", "", "");
    if (!list) return fail(kFailed, list.error().text());
    auto doc = json::parse(list.value(), nullptr, false);
    // A reply that is not an object, or has no array under "data", counts as an empty list: the
    // table then shows only its headings, and JSON mode prints nothing.
    const json rows = doc.is_object() && doc["data"].is_array() ? doc["data"] : json::array();
    std::string out;
    if (global_.json) {
        for (const json& row : rows) out += row.dump() + "\n";
    } else {
        std::vector<std::vector<std::string>> table{{"NAME", "SOURCE", "RESULT", "DONE", "UPDATED"}};
        for (const json& row : rows) {
            std::string name = rowText(row, "unique_name");
            // Marks the row in the text table only; JSON mode hands out the row unchanged.
            if (rowText(row, "enable") == "0") name += " (incomplete)";
            table.push_back({name, rowText(row, "source"), rowText(row, "result"), rowText(row, "progress") + "%",
                             rowText(row, "update_time")});
        }
        out = tableText(table);
    }
    (void)!::write(outFd_, out.data(), out.size());
    return kSuccess;
}

// Finds the log through the job's stored workspace, so it works from any current folder. A job
// "img" in "/srv/ws" has "/srv/ws/img/img.log", and its flash log is "/srv/ws/img/img_flash.log".
int Session::log(const LogRequest& request) {
    if (!start()) return kFailed;
    auto record = app_->images().GetBspImage(request.name);
    if (!record) return fail(kFailed, "no job named " + request.name + " (`tarnwick-cli jobs` lists them)");
    auto row = json::parse(record.value(), nullptr, false);
    // A record that is not a JSON object, such as null, is treated like a job that does not exist.
    if (!row.is_object()) return fail(kFailed, "no job named " + request.name + " (`tarnwick-cli jobs` lists them)");
    const std::string folder = joinPath(rowText(row, "workspace"), request.name);
    const std::string file = joinPath(folder, request.name + (request.flash ? "_flash.log" : ".log"));
    auto text = readWholeFile(file);
    if (!text) return fail(kFailed, "the log " + file + " cannot be read: " + text.error().text());
    (void)!::write(outFd_, text.value().data(), text.value().size());
    return kSuccess;
}

int Session::download(const DownloadRequest& request, const ProductChoices& choices, const SecretSources& secrets) {
    // Read before start, so a variable holding the password has left the environment by the time
    // the app comes up.
    auto pw = password(secrets);
    if (!pw) return fail(kUsage, pw.error().text());
    if (!start()) return kFailed;
    // Has to precede the job, as text written earlier is not masked afterwards. An empty password
    // is ignored there.
    shell_->addSecret(pw.value());
    auto ws = workspace(request.workspace);
    if (!ws) return fail(kUsage, ws.error().text());
    auto doc = catalogue();
    if (!doc) return fail(kFailed, doc.error().text());
    auto chosen = chooseProduct(doc.value(), choices, Flow::Download, ws.value());
    if (!chosen) return fail(kUsage, chosen.error().text());
    const ProductInfo& p = chosen.value().product;
    const std::string& folder = p.BuildFolder;

    // The build folder is part of the event names, so the same two strings must go to follow and
    // to the job.
    const std::string progressEvent = "DOWNLOAD_STREAM_" + folder, logEvent = "DOWNLOAD_LOG_STREAM_" + folder;
    // Outside JSON mode the shell ignores events that are not followed, so this comes before the
    // download starts.
    shell_->follow(progressEvent, EventKind::Transfer);
    shell_->follow(logEvent, EventKind::Log);
    App& app = *app_;
    // As the page does: a complete image is downloaded anew only when asked to;
    // otherwise the job continues a partial download of the same blob.
    const std::string marker = folder + ".check";
    if (app.images().ValidateImageExisted(ws.value(), marker) && !request.again) {
        shell_->note(folder + " is already complete in " + ws.value() + " (--again downloads it anew)");
        // Goes through finish although no job ran, so a JSON reader still gets its closing
        // "success" object.
        return finish(true);
    }
    shell_->note("downloading " + folder + " into " + ws.value());
    // The cancel action holds its own copy of the folder name, while the work itself may use
    // references, as it runs inside this call.
    auto done = step([&app, folder] { app.cancel().CancelDownload(folder); },
                     [&] {
                         return app.downloads().DownloadImage(progressEvent, logEvent, lastPathPart(p.DownloadURL),
                                                              marker, request.again, pw.value(), p);
                     });
    // An error carries its own text; a plain false gets the general message that points to the
    // log. After an interrupt finish ignores both.
    if (!done) return finish(false, done.error().text());
    return finish(done.value(), "the download failed (`tarnwick-cli log " + folder + "` shows its log)");
}

int Session::build(const BuildRequest& request, const ProductChoices& choices, const SecretSources& secrets) {
    auto pw = password(secrets);
    if (!pw) return fail(kUsage, pw.error().text());
    std::string token;
    // The token is taken out of the environment before start too. A missing variable is a usage
    // error, while leaving the option out gives an empty token that is judged once the product is
    // known.
    if (!secrets.tokenEnv.empty()) {
        auto t = takeEnvironment(secrets.tokenEnv);
        if (!t) return fail(kUsage, "--token-env: the variable " + secrets.tokenEnv + " is not set");
        token = *t;
    }
    if (!start()) return kFailed;
    shell_->addSecret(pw.value());
    shell_->addSecret(token);
    auto ws = workspace(request.workspace);
    if (!ws) return fail(kUsage, ws.error().text());
    auto doc = catalogue();
    if (!doc) return fail(kFailed, doc.error().text());
    auto chosen = chooseProduct(doc.value(), choices, Flow::Build, ws.value());
    if (!chosen) return fail(kUsage, chosen.error().text());
    // A copy, unlike in download, because the kernel-module flag and the downloads path are filled
    // in below before the build gets it.
    ProductInfo p = chosen.value().product;
    if (chosen.value().tokenRequired && token.empty())
        return fail(kUsage, p.SystemVersion + " needs a repository access token: give --token-env VARIABLE");
    App& app = *app_;

    // Kernel modules: the product's branch decides whether the build takes a selection.
    p.Modular = app.repository().QueryModularKernelDefaultJson(p.Platform, p.BranchName);
    // Refuses the option outright instead of ignoring a selection the user believes is in use.
    if (!request.modulesFile.empty() && !p.Modular)
        return fail(kUsage, p.SystemVersion + " on this branch takes no kernel-module selection (--modules)");
    if (p.Modular) {
        Result<std::string> selection = request.modulesFile.empty()
                                            ? step(nullptr, [&] { return app.modules().GetDefaultModularSetting(p); })
                                            : readWholeFile(request.modulesFile);
        if (!selection) return fail(kFailed, selection.error().wrap("the kernel-module selection").text());
        // The default and the given file are saved through the same call. An unreadable file ends
        // above with kFailed, whereas a selection that cannot be saved counts as a usage error.
        auto saved = app.modules().SaveModularSetting(selection.value(), p);
        if (!saved) return fail(kUsage, saved.error().wrap("the kernel-module selection").text());
    }

    // The source-downloads cache: the one given, or the one the store knows of.
    if (!request.downloadsCache.empty()) {
        std::string dir = fs::absolute(request.downloadsCache).lexically_normal().string();
        // A folder named by the user has to pass this check. The remembered one below is optional:
        // when the store has no usable record, the build goes on without it.
        if (!app.images().ValidateDownloadsDirectory(dir, p.SystemVersion))
            return fail(kUsage, dir + " does not hold the complete source-downloads cache of " + p.SystemVersion);
        p.YoctoDownloadsPath = dir;
    } else if (chosen.value().yocto) {
        if (auto known = app.images().GetDownloadsPath(p.SystemVersion)) {
            auto cache = json::parse(known.value(), nullptr, false);
            if (cache.is_object()) p.YoctoDownloadsPath = rowText(cache, "downloads_path");
        }
    }

    const std::string& folder = p.BuildFolder;
    const std::string progressEvent = "BUILD_STREAM_" + folder, logEvent = "BUILD_LOG_STREAM_" + folder;
    // Docker's answer comes as an event, not as a return value. As a Word it is not printed in
    // terminal or plain mode, just kept for lastText.
    shell_->follow(kDockerChannel, EventKind::Word);
    shell_->follow(progressEvent, EventKind::Stage);
    shell_->follow(logEvent, EventKind::Log);

    shell_->note("checking Docker");
    step([&app] { app.cancel().CancelDockerDetection(); },
         [&] { return app.buildChecks().DockerDetection(kDockerChannel, pw.value()); });
    // Asked before the word is read, since a cancelled detection could leave no answer and would
    // then be reported as a Docker problem.
    if (interrupts_.interrupted()) return finish(false);
    if (const std::string word = shell_->lastText(kDockerChannel); word != kDockerInstalled)
        return fail(kFailed, "Docker cannot be used through sudo (" + (word.empty() ? "no answer" : word) + ")");

    shell_->note("checking the host");
    const std::string host = step(nullptr, [&] { return app.buildChecks().BuildDetection(logEvent, p); });
    if (interrupts_.interrupted()) return finish(false);
    auto check = json::parse(host, nullptr, false);
    // The check answers with a JSON object; anything else is taken as an error text and shown as
    // it is.
    if (!check.is_object()) return fail(kFailed, "the host check failed: " + host);
    for (const char* key : {"info", "warning", "error"})
        if (const std::string t = rowText(check, key); !t.empty()) shell_->note(std::string(key) + ": " + t);
    // A missing "result" becomes null, which equals neither 0 nor 1, so it stops the build just as
    // {"result": 2} does. The notes above are written in either case, so the reasons appear before
    // the refusal.
    const json result = check.value("result", json());
    if (!(result == 0 || result == 1)) return fail(kFailed, "the host does not meet the build's requirements");

    shell_->note("building " + folder + " in " + ws.value());
    auto ran = step([&app, folder] { app.cancel().CancelBuild(folder); },
                    [&] { return app.build().BuildImage(progressEvent, logEvent, pw.value(), token, p); });
    if (!ran) return finish(false, ran.error().text());
    // That BuildImage returned without an error does not yet mean the build worked; the stored job
    // record decides. If it cannot be read, "null" takes its place, which is no object and so
    // counts as failed.
    auto record = json::parse(app.images().GetBspImage(folder).valueOr("null"), nullptr, false);
    const bool built = record.is_object() && rowText(record, "result") == "Success";
    return finish(built, "the build failed (`tarnwick-cli log " + folder + "` shows its log)");
}

int Session::flash(const FlashRequest& request, const ProductChoices& choices, const SecretSources& secrets) {
    auto pw = password(secrets);
    if (!pw) return fail(kUsage, pw.error().text());
    if (!start()) return kFailed;
    shell_->addSecret(pw.value());
    // Made absolute because the path is handed to the product choice and the flash job, and
    // appears in the messages below.
    const std::string image = fs::absolute(request.image).lexically_normal().string();
    auto doc = catalogue();
    if (!doc) return fail(kFailed, doc.error().text());
    auto chosen = chooseProduct(doc.value(), choices, Flow::DirectFlash, image);
    if (!chosen) return fail(kUsage, chosen.error().text());
    const ProductInfo& p = chosen.value().product;
    App& app = *app_;

    // Only a disk the window would offer: removable, whole, and holding nothing
    // of the running system (the flash job checks it again when it writes);
    // refused before any script runs.
    DiskInfo disk;
    // Without --disk this block is skipped, disk stays empty, and the target is the board's own
    // storage.
    if (!request.disk.empty()) {
        std::error_code ec;
        // Follows links to the real device, so a name under /dev/disk/by-id becomes something like
        // /dev/sdb. If that fails, the path is checked as it was typed.
        fs::path real = fs::canonical(request.disk, ec);
        // This call alone decides whether the disk is accepted. The list fetched next adds the
        // vendor and model and tells the user what could be named instead.
        auto current = currentRemovableDisk(ec ? request.disk : real.string());
        // The list the window shows names the disk (vendor, model) for the question.
        const RemovableDisks offered = platformGetRemovableDisks();
        if (!current) {
            std::string names;
            for (const DiskInfo& d : offered.disks) names += (names.empty() ? "" : ", ") + d.Device;
            return fail(kFailed, "refusing to write " + request.disk + ": " + current.error().text() +
                                     "; removable disks: " + (names.empty() ? "none" : names));
        }
        disk = std::move(current).value();
        for (const DiskInfo& d : offered.disks)
            if (d.Device == disk.Device) {
                disk.Vendor = d.Vendor;
                disk.Model = d.Model;
            }
    }

    // The host's own capability first, as the flash page asks it before either
    // target (it also brings the image folder's scripts folder into being).
    FlashCapabilityResult can = step(nullptr, [&] { return app.flashTargets().FlashHostCapability(p, kDirectFlash); });
    // Comes before the error test, so that an interrupted check ends as interrupted and not as a
    // host that cannot flash.
    if (interrupts_.interrupted()) return finish(false);
    if (!can.Error.empty()) return fail(kFailed, can.Error);

    // Starts as the product's storage type, which is right for the board, and is replaced by the
    // device path when a disk was named.
    std::string target = p.StorageType;
    if (!request.disk.empty()) {
        // Either capability is enough. It is tested before the question, so nobody is asked to
        // confirm a write the host cannot do.
        if (!can.SD && !can.USB)
            return fail(kFailed,
                        "this host cannot write " + p.BoardName + " images to a removable disk; use --to-board");
        const std::string named =
            disk.Device + " (" + disk.Vendor + " " + disk.Model + ", " + std::to_string(disk.SizeGB) + " GB)";
        // As the window's confirmation says it: what the desktop mounted from the
        // disk goes before the write.
        std::string mounted;
        for (const auto& m : disk.Mounted) mounted += (mounted.empty() ? "" : ", ") + m.mountPoint;
        // The same fact in two forms: a full sentence for the question and a clause to follow the
        // disk's name in the messages. Both are empty when nothing is mounted.
        const std::string unmounts =
            mounted.empty() ? "" : "Its partitions mounted at " + mounted + " will be unmounted.";
        const std::string andUnmounts =
            mounted.empty() ? "" : "; its partitions mounted at " + mounted + " will be unmounted";
        if (!request.yes) {
            auto yes = askOnTerminal("Write the image to " + named + "? Everything on it is lost." +
                                     (unmounts.empty() ? "" : " " + unmounts) + " [y/N] ");
            // Having no terminal is a usage error, because --yes would solve it; a refusal is a
            // failure. Neither path reaches the write.
            if (!yes) return fail(kUsage, "no terminal to ask on: give --yes to write " + named + andUnmounts);
            if (!*yes) return fail(kFailed, "not written: " + named);
        }
        // Written with --yes as well, so the output names the disk and the partitions to be
        // unmounted even when no question was asked.
        shell_->note("writing " + image + " to " + named + andUnmounts);
        target = disk.Device;
    } else {
        shell_->follow(kDetectionChannel, EventKind::Word);
        shell_->note("waiting for the board on its own port");
        auto found = step([&app] { app.cancel().CancelFlashDetection(); },
                          [&] { return app.flashTargets().FlashDetection(kDetectionChannel, p, kDirectFlash); });
        if (interrupts_.interrupted()) return finish(false);
        if (!found) return fail(kFailed, found.error().text());
        // A call that succeeded is not enough: the last word on the channel must say that the
        // board is connected.
        if (shell_->lastText(kDetectionChannel) != kBoardConnected) return fail(kFailed, "no board was found");
        shell_->note("writing " + image + " to the board's " + target);
    }

    // Followed just before the write, once the target is settled; both targets share the code from
    // here on.
    shell_->follow(kFlashChannel, EventKind::Stage);
    shell_->follow(kFlashLogChannel, EventKind::Log);
    auto ran = step([&app] { app.cancel().CancelFlash(); },
                    [&] {
                        return app.flash().FlashImage(kFlashChannel, kFlashLogChannel, image, pw.value(), p, target,
                                                      kDirectFlash);
                    });
    if (!ran) return finish(false, ran.error().text());
    // The outcome is taken from the last progress record. If none came, lastText gives "", which
    // does not parse to an object, so the flash counts as failed.
    auto last = json::parse(shell_->lastText(kFlashChannel), nullptr, false);
    // The result marker is carried from line to line: lines after "[SUCCESS]" keep it.
    const bool written = last.is_object() && last.value("prestatus", 0) == kPreStatusSucceeded;
    // For the image path "/srv/img" and the build folder "b" this names "/srv/img/b/b_flash.log".
    return finish(written, "the flash failed (its log: " + joinPath(joinPath(image, p.BuildFolder), p.BuildFolder) +
                               "_flash.log)");
}

}  // namespace tarnwick::cli
