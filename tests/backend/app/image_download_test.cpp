// The image download job through the operation table, against the simulator:
// real archives, real tar and sudo, a real store.
#include "app/image_download.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/blob_download.h"
#include "app/images.h"
#include "app/unpacker.h"
#include "bindings/operations.h"
#include "demo_image.h"
#include "demo_services.h"
#include "log_stream/child.h"
#include "net/http_client.h"
#include "remote_fixture.h"
#include "shell/test/test_shell.h"
#include "sqlite3/db.h"
#include "store_fixture.h"
#include "sudo_user.h"
#include "test_support.h"
#include "utilities/paths.h"

// Runs the image download job through `bindings::dispatch` against a simulated server and checks
// its helper routines directly. The fixture joins a store, a workspace folder, a recording shell
// and an `App`; `run()` asks for a fresh download and `retry()` for a continued one. A job is then
// judged from the outside: by its log file, the events the shell received, its row in the store
// and the files on disk. The simulator is shared, so faults and request logs have to be reset
// between tests and a fault has to be set before the job that should meet it. `ResumedDownload`
// adds a way to cut a transfer at a chosen byte and to count what the server sent.
extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarnwick::testing;

// Several tests search files, events, log lines and environment entries for this text, so it has
// to be one that would not turn up there by chance. A short or common word would make those
// searches fail for no reason.
const std::string kPassword = "Pw-Secret-7391";

// Anything but status 200 throws, so a test stops here instead of comparing its result with an
// error page. The fetch is itself a request to the simulator, which matters to tests that count
// requests or bytes: they have to take their figures before calling this for the same address.
std::string served(const std::string& path) {
    net::Request r;
    r.url = DemoServices::shared().base() + path;
    auto response = net::perform(r);
    if (!response || response.value().status != 200) throw std::runtime_error("not served: " + path);
    return response.value().body;
}

// `checkMD5` takes a path, so the text goes through a temporary file first. The result can be
// compared with the first column of `md5sum`, as both are lower-case hex.
std::string md5Of(const std::string& text) {
    TempDir d;
    writeFile(d.file("x"), text);
    return checkMD5(d.file("x")).value();
}

// ---- shared routines

TEST(CheckMD5, StreamsTheFileAndWritesLowerCaseHex) {
    TempDir d;
    writeFile(d.file("abc"), "abc");
    // "abc" and the empty text are standard MD5 test inputs with well-known digests, so the
    // expected values do not depend on another tool on the machine. The empty file also covers a
    // read loop that gets no bytes at all.
    EXPECT_EQ(checkMD5(d.file("abc")).value(), "900150983cd24fb0d6963f7d28e17f72");
    writeFile(d.file("empty"), "");
    EXPECT_EQ(checkMD5(d.file("empty")).value(), "d41d8cd98f00b204e9800998ecf8427e");
    // Larger than one read: the pieces add up to the whole.
    std::string big(1 << 20, '\0');
    // The `i * 7` part alone repeats every 256 bytes, so aligned pieces would be equal and a
    // repeated or swapped one would not change the digest. Adding `i / 1000` shifts the pattern:
    // byte 0 is 0, while byte 1024 is 7168 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    writeFile(d.file("big"), big);
    auto r = runProcess({"/usr/bin/md5sum", d.file("big")});
    // `md5sum` prints 32 hex digits followed by the file name; the first 32 characters are the
    // digest, here used as an independent reference.
    EXPECT_EQ(checkMD5(d.file("big")).value(), r.out.substr(0, 32));
    auto missing = checkMD5(d.file("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().text().starts_with("failed to open file: ")) << missing.error().text();
    // On Linux a folder can be opened for reading and fails at the first read. That reaches the
    // second error message, which a missing file cannot do because it fails at the open.
    auto folder = checkMD5(d.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().text().starts_with("error reading file: ")) << folder.error().text();
}

TEST(NormalizeString, TrimsAndLowerCases) {
    EXPECT_EQ(NormalizeString("  ABCdef0123\n"), "abcdef0123");
    EXPECT_EQ(NormalizeString("\t\r\n"), "");
    // Trimming touches the two ends and leaves the double space between the columns alone. The
    // file name is lowered together with the digest.
    EXPECT_EQ(NormalizeString("ab  CD  file.tar.gz\n"), "ab  cd  file.tar.gz");
}

TEST(ChecksumDocument, ABareDigestOrTheArchivesLineOfTheTwoColumnForm) {
    // The second half has upper-case letters and `lower` is the same digest in lower case, so each
    // accepted row also proves that the digest comes back lowered.
    const std::string d = "0123456789abcdef0123456789ABCDEF";
    const std::string lower = "0123456789abcdef0123456789abcdef";
    const std::string other = "ffffffffffffffffffffffffffffffff";
    struct Case {
        std::string document;
        std::string digest;  // "" when the document is refused
        std::string error;
    };
    // Two refusals are told apart. Lines that are well formed but name another file give "no
    // digest for", and `image.tar.gz.part` shows that the whole name is compared, not its
    // beginning. A document without such lines gives "neither a digest nor digests": in "0123
    // image.tar.gz" the name is right, but four digits are no MD5 digest.
    const Case cases[] = {
        {d, lower, ""},
        {"  " + d + "\r\n", lower, ""},
        // One word is a bare digest whatever it holds; the comparison then fails.
        {"not-a-digest", "not-a-digest", ""},
        {d + "  image.tar.gz\n", lower, ""},
        {d + " *image.tar.gz\r\n", lower, ""},
        {d + "\t./image.tar.gz", lower, ""},
        {other + "  boot.img\n" + d + "  image.tar.gz\n", lower, ""},
        {d + "  other.tar.gz\n", "", "the checksum document has no digest for image.tar.gz"},
        {d + "  image.tar.gz.part\n", "", "the checksum document has no digest for image.tar.gz"},
        {"MD5 (image.tar.gz) = " + d + "\n", "",
         "the checksum document is neither a digest nor digests with file names"},
        {"<html>\n<body>not found</body>\n", "",
         "the checksum document is neither a digest nor digests with file names"},
        {"0123  image.tar.gz\n", "", "the checksum document is neither a digest nor digests with file names"},
    };
    for (const auto& c : cases) {
        auto r = checksumDigestFor(c.document, "image.tar.gz");
        // An empty expected digest marks a row that has to be refused. The bare word
        // "not-a-digest" is an accepted row, since this step does not judge a single word.
        if (c.digest.empty()) {
            ASSERT_FALSE(r.ok()) << c.document;
            EXPECT_EQ(r.error().text(), c.error) << c.document;
        } else {
            ASSERT_TRUE(r.ok()) << c.document << ": " << r.error().text();
            EXPECT_EQ(r.value(), c.digest) << c.document;
        }
    }
}

TEST(Extract, StripDropsTheFirstComponentAndFailuresCarryTheExit) {
    TempDir d;
    fs::create_directories(d.file("src/top/sub"));
    writeFile(d.file("src/top/a.txt"), "A");
    writeFile(d.file("src/top/sub/b.txt"), "B");
    // With `-C src top` the member names begin with `top/`, which gives the strip exactly one
    // component to drop: `top/sub/b.txt` is expected at `out/sub/b.txt`.
    ASSERT_EQ(runProcess({"/usr/bin/tar", "-czf", d.file("p.tar.gz"), "-C", d.file("src"), "top"}).exitCode, 0);
    fs::create_directories(d.file("out"));
    ASSERT_TRUE(extractTarGzOnLinuxwithStrip(d.file("p.tar.gz"), d.file("out")).ok());
    EXPECT_EQ(readFile(d.file("out/a.txt")), "A");
    EXPECT_EQ(readFile(d.file("out/sub/b.txt")), "B");
    writeFile(d.file("bad.tar.gz"), "not an archive");
    Status s = extractTarGzOnLinuxwithStrip(d.file("bad.tar.gz"), d.file("out"));
    ASSERT_FALSE(s.ok());
    // GNU tar ends with status 2 on a fatal error such as input that is no archive, and the
    // message has to pass that number on.
    EXPECT_EQ(s.error().text(), "Error executing command: exit status 2");
}

// A `sudo` first on PATH that records how it was called (its arguments, the
// digest of its standard input, its environment) and hands over to the real one.
struct RecordingSudo {
    TempDir bin;
    TempDir records;
    // Members are initialised in the order they are declared, and this order is needed. `path`
    // uses the folder of `bin`, and it has to read the old PATH before `pathEnv` replaces it. With
    // PATH at `/usr/bin:/bin` the result is the `bin` folder, then `:/usr/bin:/bin`, so the
    // recording script is found first.
    std::string path = bin.path() + ":" + envOr("PATH", "/usr/bin:/bin");
    EnvOverride pathEnv{"PATH", path};
    // The script learns from the environment where to write, since its own text is fixed.
    // `records` has to be declared before this member for the same reason of initialisation order.
    EnvOverride recordEnv{"TARNWICK_TEST_SUDO_RECORD", records.file("sudo.txt")};

    RecordingSudo() {
        // `read -r -d ''` with an empty IFS takes the input up to its end and keeps a trailing
        // newline, which `$(...)` would drop and so change the digest. The input is written down
        // as a digest, never in clear, so a later search of the record for the password can only
        // hit the arguments or the environment. The real sudo is called by its full path because
        // the bare name would find this script again.
        writeFile(bin.file("sudo"),
                  "#!/bin/bash\n"
                  "IFS= read -r -d '' input\n"
                  "{ printf 'argv:'; printf ' [%s]' \"$@\"; printf '\\n';\n"
                  "  printf 'stdin-md5: %s\\n' \"$(printf '%s' \"$input\" | md5sum | cut -d' ' -f1)\";\n"
                  "  env | sed 's/^/env: /'; } >> \"$TARNWICK_TEST_SUDO_RECORD\"\n"
                  "printf '%s' \"$input\" | /usr/bin/sudo \"$@\"\n");
        fs::permissions(bin.file("sudo"), fs::perms::owner_all);
    }
    // The script appends, so after several calls the text holds one block for each of them, in
    // order. Reading it makes sense once `sudo` has been called.
    std::string record() const { return readFile(records.file("sudo.txt")); }
};

TEST(Extract, SudoGetsThePasswordOnlyOnItsStandardInput) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs sudo, which as root asks for nothing";
    TempDir d;
    RecordingSudo sudo;
    fs::create_directories(d.file("src/top"));
    writeFile(d.file("src/top/a.txt"), "A");
    ASSERT_EQ(runProcess({"/usr/bin/tar", "-czf", d.file("p.tar.gz"), "-C", d.file("src"), "top"}).exitCode, 0);
    // `tar -C` changes into its target folder and does not create it, so the folder has to exist
    // before the unpacking.
    fs::create_directories(d.file("out"));
    ASSERT_TRUE(extractTarGzOnLinux(d.file("p.tar.gz"), d.file("out"), kPassword).ok());
    EXPECT_EQ(readFile(d.file("out/top/a.txt")), "A");
    const std::string rec = sudo.record();
    // The arguments are matched up to the end of the line, so an additional one would fail the
    // test too. `-S` is what makes sudo read the password from standard input instead of a
    // terminal.
    EXPECT_NE(rec.find("argv: [-S] [tar] [-xvf] [" + d.file("p.tar.gz") + "] [-C] [" + d.file("out") + "]\n"),
              std::string::npos)
        << rec;
    // sudo reads the password as a line, so the digest is taken over the password and a newline. A
    // missing newline or further input would give another digest.
    EXPECT_NE(rec.find("stdin-md5: " + md5Of(kPassword + "\n")), std::string::npos) << rec;
    EXPECT_EQ(rec.find(kPassword), std::string::npos) << "in the arguments or the environment";
}

// Archives made member by member (python's tarfile), as a hostile server could.
// Each member: "file|NAME|CONTENT", "link|NAME|TARGET", "hard|NAME|TARGET",
// "owned|NAME|UID MODE" (octal), one per argument.
const char* kCraftArchive = R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as t:
    for member in sys.argv[2:]:
        kind, name, rest = member.split("|", 2)
        info = tarfile.TarInfo(name)
        data = None
        if kind == "file":
            data = rest.encode()
        elif kind == "link":
            info.type, info.linkname = tarfile.SYMTYPE, rest
        elif kind == "hard":
            info.type, info.linkname = tarfile.LNKTYPE, rest
        elif kind == "owned":
            uid, mode = rest.split(" ")
            info.uid = info.gid = int(uid)
            info.mode = int(mode, 8)
            data = b"owned"
        if data is not None:
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        else:
            t.addfile(info)
)PY";

TEST(Extract, MembersThatReachOutOfTheImageFolderStayInsideOrAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "unpacks as root with sudo";
    TempDir d;
    writeFile(d.file("craft.py"), kCraftArchive);
    // This folder lies beside the image folders `img0`, `img1` and so on, which is why a member
    // named `../outside/...` would land in it if the name were followed.
    const std::string outside = d.file("outside");
    fs::create_directories(outside);
    writeFile(outside + "/victim.txt", "victim");
    // `inside` lists where a member may still end up. An absolute name loses its leading slash and
    // is created below the image folder, hence `outside.substr(1)` in that row. An empty list
    // means that no file is required inside, whether the member was refused or not.
    struct Case {
        const char* what;
        std::vector<std::string> members;
        std::vector<std::string> inside;  // paths under the image folder that hold "evil"
    } cases[] = {
        {"a name climbing out", {"file|../outside/evil.txt|evil", "file|../evil.txt|evil"}, {}},
        {"an absolute name", {"file|" + outside + "/evil.txt|evil"}, {outside.substr(1) + "/evil.txt"}},
        {"through an absolute link", {"link|out|" + outside, "file|out/evil.txt|evil"}, {}},
        {"through a climbing link", {"link|up|../outside", "file|up/evil.txt|evil"}, {}},
        {"through a link to a link", {"link|a|" + outside, "link|b|a", "file|b/evil.txt|evil"}, {}},
        {"over a file outside through a link", {"link|v|" + outside + "/victim.txt", "file|v|evil"}, {}},
        {"a second name of a file outside",
         {"hard|h|" + outside + "/victim.txt", "hard|h2|../outside/victim.txt", "file|h|evil", "file|h2|evil"},
         {"h", "h2"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string archive = d.file("a" + std::to_string(n) + ".tar.gz");
        // The archive line uses `n` before it is raised here, so both names carry the same number,
        // such as `a0.tar.gz` and `img0`. A new folder for each case keeps the links of one case
        // from affecting the next.
        const std::string folder = d.file("img" + std::to_string(n++));
        fs::create_directories(folder);
        std::vector<std::string> argv = {"/usr/bin/python3", d.file("craft.py"), archive};
        argv.insert(argv.end(), c.members.begin(), c.members.end());
        ASSERT_EQ(runProcess(argv).exitCode, 0) << c.what;
        (void)extractTarGzOnLinux(archive, folder, kPassword);  // refused members fail the unpacking
        std::vector<std::string> found;
        // Comparing the whole listing finds a new entry under whatever name it was created, not
        // just the names used in the cases. One expected entry also means the order of the listing
        // does not matter.
        for (const auto& e : fs::recursive_directory_iterator(outside)) found.push_back(e.path().string());
        EXPECT_EQ(found, std::vector<std::string>{outside + "/victim.txt"}) << c.what;
        // The listing alone would miss a write through a symbolic or hard link, which changes the
        // content of the file but adds no name.
        EXPECT_EQ(readFile(outside + "/victim.txt"), "victim") << c.what;
        // This is where `../evil.txt` would arrive when seen from an image folder, one level above
        // it and outside the listed folder.
        EXPECT_FALSE(fs::exists(d.file("evil.txt"))) << c.what;
        for (const auto& in : c.inside) {
            const fs::path at = fs::path(folder) / in;
            // `symlink_status` does not follow links. A link left at this place would fail here
            // even if it pointed to a file with the right content.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at))) << c.what << ": " << in;
            EXPECT_EQ(readFile(at.string()), "evil") << c.what << ": " << in;
        }
    }
}

TEST(Extract, ARootFileSystemKeepsItsOwnersModesAndLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "unpacks as root with sudo";
    TempDir d;
    writeFile(d.file("craft.py"), kCraftArchive);
    const std::string archive = d.file("rootfs.tar.gz");
    ASSERT_EQ(runProcess({"/usr/bin/python3", d.file("craft.py"), archive, "owned|usr/bin/su|0 4755",
                          "owned|home/u/notes|1234 640", "link|lib|usr/lib", "link|etc/resolv.conf|/run/resolv.conf",
                          "link|etc/alt|../usr/bin/su"})
                  .exitCode,
              0);
    const std::string folder = d.file("img");
    fs::create_directories(folder);
    ASSERT_TRUE(extractTarGzOnLinux(archive, folder, kPassword).ok());
    // `lstat` looks at the entry itself, so a link in the place of the file would not be mistaken
    // for the file it points to.
    struct stat st {};
    ASSERT_EQ(::lstat((folder + "/usr/bin/su").c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits with setuid, setgid and sticky.
    // 04755 is setuid plus 0755; losing the setuid bit would leave 0755 and break `su` in the
    // unpacked system.
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::lstat((folder + "/home/u/notes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The crafting script writes numeric ids without account names and uses the same number for
    // user and group, so 1234 is expected for both, whether or not this machine has such an
    // account.
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(fs::read_symlink(folder + "/lib"), "usr/lib");
    // The link text is compared without resolving it. An absolute target like this one is meant
    // for the root of the image, so it has to be stored unchanged even though it points at a path
    // of the host while the image lies in a folder.
    EXPECT_EQ(fs::read_symlink(folder + "/etc/resolv.conf"), "/run/resolv.conf");
    EXPECT_EQ(fs::read_symlink(folder + "/etc/alt"), "../usr/bin/su");
}

// ---- the job

struct ImageDownload : ::testing::Test {
    // Declared before `app` and therefore destroyed after it. The `App` is given a plain pointer
    // to `store.db`, so the store has to outlive it.
    StoreFixture store;
    // The simulator is shared between tests, so faults and logged requests of an earlier test are
    // still there until `SetUp` resets them.
    DemoServices& demo = DemoServices::shared();
    TempDir workspace;
    // Tests that run the job more than once put a new shell here, so that `steps()` and the event
    // checks see one run. The new shell has to be handed to the app with `startup`, or the events
    // keep going to the old one.
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::unique_ptr<App> app;
    ProductInfo product;
    // One name serves as image folder, key of the store record, ending of both event names, and
    // base of the log and marker file names. A test that changes it has to change
    // `product.BuildFolder` as well.
    std::string name = kDemoImageFolder;

    std::shared_ptr<UserTar> userTar = std::make_shared<UserTar>();
    // `makeApp` copies this value into the options, so a change has no effect on an app that was
    // already built.
    std::chrono::milliseconds recordInterval{500};

    // The program's unpacking step with `sudo`, or the user's tar.
    std::unique_ptr<App> makeApp(const net::Limits& limits = {}, bool withSudo = false) {
        AppOptions o;
        o.db = &store.db;
        o.endpoints = demo.endpoints();
        // Shortens the pauses between attempts, so that a test which uses up all retries does not
        // spend its time waiting.
        o.downloads.retryPauseUnit = std::chrono::milliseconds(10);
        o.downloads.recordInterval = recordInterval;
        // Leaving the unpacker unset selects the program's own step with `sudo`. With `userTar`
        // the job runs without root, and the test can ask afterwards which archive, folder and
        // password were passed.
        if (!withSudo) o.downloads.unpacker = userTar;
        o.netLimits = limits;
        auto a = std::make_unique<App>(o);
        a->startup(shell);
        return a;
    }

    void SetUp() override {
        // The reset comes before anything else, so that no fault or logged request of an earlier
        // test reaches this one.
        demo.reset();
        app = makeApp();
        product = demoImageProduct(workspace.path());
        // Has to follow the assignment to `product`, which replaces the whole object and would
        // undo the two addresses set here.
        archive(3000000);
    }
    // The number is part of the address and also the name of the top folder in the archive. For
    // 200000 the job fetches `200000.tar.gz` and the tests look for `200000/boot.img` in the image
    // folder.
    void archive(int payload) {
        product.DownloadURL = demo.base() + "/blob/test/archive/" + std::to_string(payload) + ".tar.gz";
        product.ChecksumURL = product.DownloadURL + ".MD5.txt";
    }
    std::string fileName() const { return product.DownloadURL.substr(product.DownloadURL.rfind('/') + 1); }
    std::string folder() const { return workspace.file(name); }
    std::string progressEvent() const { return "DOWNLOAD_STREAM_" + name; }
    std::string logEvent() const { return "DOWNLOAD_LOG_STREAM_" + name; }
    // The operation takes its arguments by position, so the order here has to match it. They are
    // built from `name` and `product` at the moment of the call, which lets a test change those
    // first. `restart` true asks for a download from the beginning, false allows a partial file to
    // be continued.
    json args(const std::string& password = kPassword, bool restart = true) const {
        return json::array(
            {progressEvent(), logEvent(), fileName(), name + ".check", restart, password, productInfoToJson(product)});
    }
    // The result has two levels that the tests keep apart. An error means the call itself was
    // refused, as for a bad folder name. A successful result that holds `false` means the job ran
    // and ended in failure or cancellation.
    Result<json> run(App& a, const std::string& password = kPassword) {
        return bindings::dispatch(a, "DownloadImage", args(password));
    }
    Result<json> run() { return run(*app); }
    // As the page's Retry and a new start call it: a partial of the same blob is continued.
    Result<json> retry() { return bindings::dispatch(*app, "DownloadImage", args(kPassword, false)); }

    // Each line is cut after its first "] ", which closes the leading bracket; a level tag behind
    // it stays. A line of the form `[stamp] [INFO] Download complete` becomes `[INFO] Download
    // complete` and can be compared with fixed text.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (const auto& line : splitLines(readFile(folder() + "/" + name + ".log")))
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
    // The fixed messages of the progress channel (transfer progress left out), as "message|status|percent".
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& e : shell->eventsNamed(progressEvent())) {
            json j = json::parse(e.text);
            // The number of transfer reports depends on timing, so they are recognised by their
            // speed and skipped. What remains is the same on each run and can be compared as a
            // whole list.
            if (j["message"].get<std::string>().find("MB/s") != std::string::npos) continue;
            out.push_back(j["message"].get<std::string>() + "|" + j["status"].get<std::string>() + "|" +
                          std::to_string(j["percent"].get<int>()));
        }
        return out;
    }
    // Takes the value without checking, so the row has to exist. While a job is still starting,
    // ask `hasRecord()` first.
    RowMap record() const { return store.db.QueryByUniName(store.db.table.BSP_IMAGE, "unique_name", name).value(); }
    // A column that holds no text, such as NULL, also comes back as "". A test that expects an
    // empty `job_id` therefore accepts both forms.
    std::string recordText(const char* column) const {
        auto r = record();
        auto* s = std::get_if<std::string>(&r.at(column));
        return s ? *s : "";
    }
    std::int64_t recordInt(const char* column) const { return std::get<std::int64_t>(record().at(column)); }
    bool hasRecord() const { return store.db.QueryByUniName(store.db.table.BSP_IMAGE, "unique_name", name).ok(); }

    // Every write of the record from now on, in order, in the table "writes"
    // (seq, job_id, progress, size, result); an earlier log is dropped.
    bool logRecordWrites() const {
        // The triggers are stored in the database and not in this connection, so they also fire
        // for writes the app makes through its own connections. One covers inserts and one
        // updates, because a second run for the same name updates the existing row.
        auto c = store.db.OpenDB();
        const char* columns =
            "(job_id, progress, size, result) VALUES (NEW.job_id, NEW.progress, NEW.size, NEW.result)";
        return c.ok() &&
               c.value()
                   .exec(std::string("DROP TABLE IF EXISTS writes; DROP TRIGGER IF EXISTS w1;"
                                     "DROP TRIGGER IF EXISTS w2;"
                                     "CREATE TABLE writes (seq INTEGER PRIMARY KEY, job_id TEXT, progress "
                                     "INTEGER, size INTEGER, result TEXT);"
                                     "CREATE TRIGGER w1 AFTER INSERT ON bsp_image BEGIN INSERT INTO writes ") +
                         columns + "; END; CREATE TRIGGER w2 AFTER UPDATE ON bsp_image BEGIN INSERT INTO writes " +
                         columns + "; END;")
                   .ok();
    }

    // The password is nowhere: files, events, logs, our environment.
    void expectPasswordNowhere() const {
        for (const std::string& root : {workspace.path(), store.userData.path()})
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file()) {
                    EXPECT_EQ(readFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
                }
        for (const auto& e : shell->events()) EXPECT_EQ(e.text.find(kPassword), std::string::npos) << e.name;
        for (const auto& l : shell->infoLines()) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
        for (const auto& l : shell->errorLines()) EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
        // `environ` is an array of `NAME=value` strings that ends with a null pointer. This checks
        // the test's own process, in which the job ran, and not the environment of its child
        // processes.
        for (char** e = environ; *e; ++e) EXPECT_EQ(std::string(*e).find(kPassword), std::string::npos) << *e;
    }
};

TEST_F(ImageDownload, DownloadsChecksUnpacksAndMarks) {
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);

    const std::string archivePath = folder() + "/" + fileName();
    EXPECT_EQ(readFile(archivePath), served("/blob/test/archive/3000000.tar.gz"));
    EXPECT_TRUE(fs::exists(folder() + "/3000000/boot.img"));
    EXPECT_TRUE(fs::exists(folder() + "/3000000/flash_layout.txt"));
    // The marker lies in the workspace beside the image folder and names the archive it was
    // written for.
    EXPECT_EQ(readFile(workspace.file(name + ".check")), fileName() + "\n");

    // The product names the `.MD5.txt` address, while the expected digest comes from the `.md5`
    // one. The comparison with the log below thus also ties the two forms to the same digest.
    const std::string digest = served("/blob/test/archive/3000000.tar.gz.md5");
    auto lines = logLines();
    // Lines with a transfer speed vary in number, so they are taken out before the comparison. The
    // size check after it then proves that such lines were there at all.
    std::vector<std::string> fixed;
    for (const auto& l : lines)
        if (l.find("MB/s - Downloaded") == std::string::npos) fixed.push_back(l);
    EXPECT_EQ(fixed, (std::vector<std::string>{"[INFO] Starting file download...", "File ended.",
                                               "[INFO] Download complete", "[INFO] Start checking MD5...",
                                               "[INFO] Legal MD5 value: " + digest, "[INFO] Read MD5 value: " + digest,
                                               "[INFO] MD5 check passed", "[INFO] Start extracting file...",
                                               "[INFO] Extract file complete", "[SUCCESS] Write check file success."}));
    EXPECT_GT(lines.size(), fixed.size()) << "progress lines";

    auto events = shell->eventsNamed(progressEvent());
    // Three events are the fixed steps, so more than three means at least one transfer report was
    // sent as well.
    ASSERT_GT(events.size(), 3u);
    json firstProgress = json::parse(events.front().text);
    EXPECT_EQ(firstProgress["status"], "Processing");
    EXPECT_NE(firstProgress["message"].get<std::string>().find("MB/s - "), std::string::npos);
    // Ends up as the byte count of the last transfer report, which the `size` column of the
    // finished record has to equal.
    std::int64_t lastCurrent = 0;
    for (const auto& e : events) {
        json j = json::parse(e.text);
        if (j["message"].get<std::string>().find("MB/s") != std::string::npos) lastCurrent = j["current"];
    }
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"Download completed|Processing|100", "Check MD5 completed|Processing|100",
                                        "Extract file completed|Success|100"}));

    EXPECT_EQ(recordText("result"), "Success");
    EXPECT_EQ(recordInt("progress"), 100);
    // The job clears its id when it ends. Other tests rely on this and take a non-empty `job_id`
    // as the sign of a running job.
    EXPECT_EQ(recordText("job_id"), "");
    EXPECT_EQ(recordText("source"), "download");
    EXPECT_EQ(recordInt("size"), lastCurrent);

    // The usage event went out on its own.
    EXPECT_TRUE(testing::eventually([&] { return demo.get("/_control/relay")["count"] == 1; }));
    json sent = demo.get("/_control/relay")["events"][0]["json"];
    EXPECT_EQ(sent["eventName"], "download_image");
    EXPECT_EQ(sent["params"]["systemVersion"], "Yocto 4.0 Kirkstone");
    EXPECT_EQ(sent["params"]["debug_mode"], 1);

    auto unpacked = userTar->taken();
    ASSERT_EQ(unpacked.size(), 1u);
    EXPECT_EQ(unpacked[0].archive, archivePath);
    EXPECT_EQ(unpacked[0].destination, folder());
    EXPECT_EQ(unpacked[0].password, kPassword);
    expectPasswordNowhere();
}

TEST_F(ImageDownload, TheProgramsUnpackingIsSudoWithThePasswordOnlyOnItsStandardInput) {
    if (::geteuid() != 0) GTEST_SKIP() << "unpacks with sudo, which as root asks for nothing";
    app = makeApp({}, true);
    archive(200000);
    // The recorder is set up after the app was built and before the run. The record can only exist
    // if `sudo` is looked up through PATH at the time of the job.
    RecordingSudo sudo;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    EXPECT_TRUE(fs::exists(folder() + "/200000/boot.img"));
    // An empty list proves that the archive was unpacked by the program's own step and not by the
    // stand-by tar of the fixture.
    EXPECT_TRUE(userTar->taken().empty());
    const std::string rec = sudo.record();
    EXPECT_NE(rec.find("argv: [-S] [tar] [-xvf] [" + folder() + "/" + fileName() + "] [-C] [" + folder() + "]\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("stdin-md5: " + md5Of(kPassword + "\n")), std::string::npos) << rec;
    EXPECT_EQ(rec.find(kPassword), std::string::npos);
    expectPasswordNowhere();
}

TEST_F(ImageDownload, ChecksumForms) {
    struct Case {
        std::string suffix;  // "" for no checksum address
        bool ok;
        std::vector<std::string> steps;
        std::string errorLine;
    };
    const Case cases[] = {
        {".md5",
         true,
         {"Download completed|Processing|100", "Check MD5 completed|Processing|100",
          "Extract file completed|Success|100"},
         ""},
        {"", true, {"Download completed|Processing|100", "Extract file completed|Success|100"}, ""},
        // The form md5sum writes, digest and the archive's name, holds the digest too.
        {".md5sum",
         true,
         {"Download completed|Processing|100", "Check MD5 completed|Processing|100",
          "Extract file completed|Success|100"},
         ""},
        {".nothing",
         false,
         {"Download completed|Processing|100", "MD5 check failed|Failed|100"},
         "[ERROR] Check MD5 failed: bad status code: 404"},
    };
    archive(200000);
    for (const auto& c : cases) {
        // A new shell for each case, since `steps()` reads all events of a shell and would
        // otherwise return those of the earlier cases too.
        shell = std::make_shared<TestShell>();
        app->startup(shell);
        product.ChecksumURL = c.suffix.empty() ? "" : product.DownloadURL + c.suffix;
        auto r = run();
        ASSERT_TRUE(r.ok()) << c.suffix;
        EXPECT_EQ(r.value(), c.ok) << c.suffix;
        EXPECT_EQ(steps(), c.steps) << c.suffix;
        auto lines = logLines();
        if (!c.errorLine.empty()) {
            EXPECT_EQ(lines.back(), c.errorLine) << c.suffix;
        }
        bool checked = std::find(lines.begin(), lines.end(), "[INFO] Start checking MD5...") != lines.end();
        // Without a checksum address the check is left out altogether: there is no log line for it
        // and no step event, and the job still succeeds.
        EXPECT_EQ(checked, !c.suffix.empty()) << c.suffix;
        EXPECT_EQ(recordText("result"), c.ok ? "Success" : "Failure") << c.suffix;
        // The order of the cases gives this line its weight. The failing case comes last, after
        // three successes that each left a marker and unpacked files, so their absence shows that
        // a fresh run removes what an earlier one left.
        EXPECT_EQ(fs::exists(workspace.file(name + ".check")), c.ok) << c.suffix;
        EXPECT_EQ(fs::exists(folder() + "/200000/boot.img"), c.ok) << c.suffix;
    }
}

TEST_F(ImageDownload, TheLogShowsOnlyTheStartOfALargeChecksumDocument) {
    archive(200000);
    // A server's "checksum" of 6 MB: the log and the page get its first 200 characters.
    const std::string docName = "checksum-" + fs::path(workspace.path()).filename().string() + ".txt";
    std::string document = "  ";
    // One word, which the job takes for the digest itself.
    for (int i = 0; document.size() < 6000000; ++i) document += "\xE4\xB8\xAD" + std::to_string(i) + "ABC-";
    writeFile(demo.staticDir() + "/" + docName, document);
    product.ChecksumURL = demo.base() + "/blob/static/" + docName;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(r.value());
    // The expected text is normalised before it is cut. The two leading spaces are gone and the
    // letters lowered, so its first 8 bytes are one three-byte character followed by "0abc-".
    const std::string shown = firstCharacters(NormalizeString(document), 200);
    EXPECT_EQ(shown.substr(0, 8),
              "\xE4\xB8\xAD"
              "0abc-");
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] Legal MD5 value: " + shown), lines.end());
    // 200 characters of at most four bytes are 800 bytes, so the limit leaves ample room for the
    // other log lines while a full copy of the document would exceed it by far.
    EXPECT_LT(fs::file_size(folder() + "/" + name + ".log"), 4096u);
    for (const auto& e : shell->events()) EXPECT_LT(e.text.size(), 4096u) << e.name;
}

TEST(FirstCharacters, CountsCharactersNotBytes) {
    EXPECT_EQ(firstCharacters("abc", 2), "ab");
    EXPECT_EQ(firstCharacters("abc", 5), "abc");
    // Two characters of three bytes each give six bytes. A cut by bytes would stop inside the
    // first character.
    EXPECT_EQ(firstCharacters("\xE4\xB8\xAD\xE6\x96\x87x", 2), "\xE4\xB8\xAD\xE6\x96\x87");
    // Bytes that are not valid UTF-8 count as one character each, so the function gets past them
    // and does not swallow the letter that follows.
    EXPECT_EQ(firstCharacters("\xFF\xFEz", 2), "\xFF\xFE");
    EXPECT_EQ(firstCharacters("", 3), "");
}

TEST_F(ImageDownload, ALogPlantedByTheArchiveAsALinkIsNotWrittenThrough) {
    TempDir tools, elsewhere;
    writeFile(tools.file("craft.py"), kCraftArchive);
    writeFile(elsewhere.file("target.txt"), "not the program's\n");
    const std::string blobName = "planted-" + fs::path(workspace.path()).filename().string() + ".tar.gz";
    // The archive is written straight into the folder the simulator serves. It holds a link with
    // the name of the job's own log file, so unpacking it puts the link where the log was, and
    // lines logged afterwards would go to `target.txt`. The workspace's unique folder name is part
    // of the blob name, since that folder is shared.
    ASSERT_EQ(runProcess({"/usr/bin/python3", tools.file("craft.py"), demo.staticDir() + "/" + blobName,
                          "file|image.wic|image", "link|" + name + ".log|" + elsewhere.file("target.txt")})
                  .exitCode,
              0);
    product.DownloadURL = demo.base() + "/blob/static/" + blobName;
    product.ChecksumURL = product.DownloadURL + ".md5";
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(readFile(elsewhere.file("target.txt")), "not the program's\n");
    // The link has to stay as the archive brought it. The job neither writes through it nor
    // replaces it with a new log file.
    EXPECT_TRUE(fs::is_symlink(folder() + "/" + name + ".log")) << readFile(folder() + "/" + name + ".log");
    EXPECT_EQ(readFile(folder() + "/image.wic"), "image");
    const std::string refused =
        "Write log file error: open " + folder() + "/" + name + ".log: a symbolic link, refused";
    auto errors = shell->errorLines();
    // With the log refused, the shell's error lines are the place where the message can still be
    // seen.
    EXPECT_NE(std::find(errors.begin(), errors.end(), refused), errors.end()) << (errors.empty() ? "" : errors[0]);
}

TEST_F(ImageDownload, ASecondDownloadWipesTheEarlierOne) {
    archive(200000);
    ASSERT_EQ(run().value(), true);
    writeFile(folder() + "/left-over.txt", "x");
    auto iid = recordInt("iid");
    ASSERT_EQ(run().value(), true);
    EXPECT_FALSE(fs::exists(folder() + "/left-over.txt"));
    // The same `iid` shows that the second run updated the row of the first and did not delete it
    // and insert another.
    EXPECT_EQ(recordInt("iid"), iid);
    EXPECT_EQ(logLines().front(), "[INFO] Starting file download...");
}

TEST_F(ImageDownload, AMarkerThatCannotBeWrittenIsAFailureThePageHears) {
    archive(200000);
    fs::create_directories(workspace.file(name + ".check"));  // a folder where the marker file goes
    auto r = run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), false);
    EXPECT_EQ(logLines().back(),
              "[ERROR] Write check file error: open " + workspace.file(name + ".check") + ": Is a directory");
    auto s = steps();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "Write check file failed|Failed|100");
    // Unpacking did succeed here, but its success event must not go out before the marker is
    // written. Otherwise the page would see a success followed by a failure.
    EXPECT_EQ(std::count(s.begin(), s.end(), "Extract file completed|Success|100"), 0);
    EXPECT_EQ(recordText("result"), "Failure");
}

TEST_F(ImageDownload, NamesThatLeaveTheirFolderAreRefused) {
    writeFile(workspace.file("keep.txt"), "mine");
    const std::string good = name;
    for (const std::string bad : {"", ".", "..", "a/b"}) {
        // The folder name is used both in the product and in the arguments made from `name`, so
        // both are changed. The values are the empty name, the two dot names and a name with a
        // slash.
        product.BuildFolder = bad;
        name = bad;
        auto r = run();
        EXPECT_FALSE(r.ok()) << bad;
    }
    // The good name is restored first, so that each of the two calls below has a single bad
    // argument and the refusal can be put down to it.
    name = product.BuildFolder = good;
    auto badFile = bindings::dispatch(*app, "DownloadImage",
                                      json::array({progressEvent(), logEvent(), "../escape.tar.gz", name + ".check",
                                                   true, kPassword, productInfoToJson(product)}));
    EXPECT_FALSE(badFile.ok());
    auto badMarker = bindings::dispatch(*app, "DownloadImage",
                                        json::array({progressEvent(), logEvent(), fileName(), "../x.check", true,
                                                     kPassword, productInfoToJson(product)}));
    EXPECT_FALSE(badMarker.ok());
    EXPECT_EQ(readFile(workspace.file("keep.txt")), "mine");
    // An empty request list shows that the names are refused before the job contacts the server at
    // all.
    EXPECT_TRUE(demo.requests().empty());
}

TEST_F(ImageDownload, CancelDownloadMidTransfer) {
    demo.fault({{"match", "archive/3000000"}, {"method", "GET"}, {"stall_after", 1000000}, {"times", 1}});
    // The call returns when the job is over, so it runs on a thread of its own while this one
    // watches the file and the record and sends the cancel.
    auto job = std::async(std::launch::async, [&] { return run(); });
    const std::string partial = folder() + "/" + fileName();
    ASSERT_TRUE(testing::eventually([&] {
        std::error_code ec;
        // The order of the conditions matters: `recordText` needs an existing row, so
        // `hasRecord()` stands before it. A missing file gives an error value from `file_size`,
        // not an exception, and the wait goes on.
        return fs::file_size(partial, ec) == 1000000u && hasRecord() && !recordText("job_id").empty();
    }));
    EXPECT_EQ(recordText("result"), "Processing");
    auto cancel = bindings::dispatch(*app, "CancelDownload", json::array({name}));
    ASSERT_TRUE(cancel.ok());
    EXPECT_EQ(cancel.value(), true);
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = job.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), false);

    auto events = shell->eventsNamed(progressEvent());
    ASSERT_GE(events.size(), 2u);
    // A cancelled job sends two closing events. The one before the last tells of the cancellation
    // with the bytes reached, and the last is the general failure with all figures at zero.
    json cancelled = json::parse(events[events.size() - 2].text);
    EXPECT_EQ(cancelled["message"], "Download cancelled");
    EXPECT_EQ(cancelled["status"], "Failed");
    EXPECT_EQ(cancelled["current"], 1000000);
    EXPECT_EQ(json::parse(events.back().text),
              json::parse(R"({"message":"Download failed","status":"Failed","percent":0,"current":0,"size":0})"));
    auto lines = logLines();
    EXPECT_EQ(lines[lines.size() - 2], "[INFO] Download cancelled by user");
    EXPECT_EQ(lines.back(), "[ERROR] Download Failed:context canceled");
    EXPECT_EQ(recordText("result"), "Failure");
    EXPECT_EQ(recordText("job_id"), "");
    EXPECT_EQ(fs::file_size(folder() + "/" + fileName()), 1000000u) << "the partial file stays";
    auto info = shell->infoLines();
    EXPECT_NE(std::find(info.begin(), info.end(), "CancelDownload by user: " + name), info.end());
}

// The blob transfer carries the context's network limits: a server that sends
// its headers and then nothing ends each attempt at the stall limit, and after
// the last attempt the job fails instead of waiting for good (the default limit
// would take six minutes here).
TEST_F(ImageDownload, AStalledBlobServerEndsTheJobWithAnError) {
    app = makeApp(quickStallLimits());
    // No `times` is given, so the fault meets each attempt and not just the first.
    demo.fault({{"match", "archive/3000000"}, {"method", "GET"}, {"stall_after", 0}});
    auto job = std::async(std::launch::async, [&] { return run(); });
    // A future from `std::async` waits in its destructor until its thread has ended. Leaving the
    // test with the job still stalled would hang there, which is why the reset comes before the
    // failure.
    if (job.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
        demo.reset();  // ends the stalls, so the job and this test can end
        FAIL() << "the stalled transfer did not end at the context's stall limit";
    }
    auto r = job.get();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), false);

    auto lines = logLines();
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.starts_with("[INFO] Download interrupted, retry attempt #" +
                                                         std::to_string(attempt) + ": ");
                                }),
                  1)
            << attempt;
    EXPECT_EQ(lines.back(),
              "[ERROR] Download Failed:[ERROR] Exceeded maximum retry limit (5 attempts), operation failed.");
    EXPECT_EQ(json::parse(shell->eventsNamed(progressEvent()).back().text)["message"], "Download failed");
    EXPECT_EQ(recordText("result"), "Failure");
    EXPECT_EQ(recordText("job_id"), "");
    size_t gets = 0;
    for (const auto& g : demo.requests("archive/3000000")) gets += g["method"] == "GET";
    // One first attempt and five retries make six requests. Each of the six is logged as
    // interrupted, up to attempt #6, and after that one the job gives up with the retry limit
    // message. Other methods are not counted, since the job also asks for the length.
    EXPECT_EQ(gets, 6u);
}

TEST_F(ImageDownload, ANewerRunReplacesTheOlderWhichNeverTouchesItsRecordOrEntry) {
    ASSERT_TRUE(logRecordWrites());
    // Two stalls, one for each run, so that both are still in their transfer while the test looks
    // at them.
    demo.fault({{"match", "archive/3000000"}, {"method", "GET"}, {"stall_after", 1000000}, {"times", 2}});

    auto first = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(
        testing::eventually([&] { return hasRecord() && !recordText("job_id").empty() && recordInt("progress") > 0; }));
    const std::string firstId = recordText("job_id");
    auto second = std::async(std::launch::async, [&] { return run(); });
    // Nobody cancels the first job by hand. It becomes ready because the second run for the same
    // name ends it.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get().value(), false);
    // Waiting for a different id is not enough, as the record can hold an empty one between the
    // two runs. Just a non-empty id other than the first belongs to the second job.
    ASSERT_TRUE(testing::eventually([&] { return recordText("job_id") != firstId && !recordText("job_id").empty(); }));
    const std::string secondId = recordText("job_id");

    // The newer run owns the record and can still be cancelled by name.
    EXPECT_EQ(recordText("result"), "Processing");
    EXPECT_TRUE(app->cancel().hasCancelAction(secondId));
    EXPECT_FALSE(app->cancel().hasCancelAction(firstId));
    ASSERT_TRUE(bindings::dispatch(*app, "CancelDownload", json::array({name})).ok());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(second.get().value(), false);
    EXPECT_EQ(recordText("result"), "Failure");

    // Once the newer run wrote its id, every write until its own end carries it.
    auto conn = store.db.OpenDB();
    auto stmt = conn.value().prepare("SELECT job_id, result FROM writes ORDER BY seq");
    ASSERT_TRUE(stmt.ok());
    std::vector<std::pair<std::string, std::string>> writes;
    while (stmt.value().step().valueOr(false)) {
        auto row = stmt.value().row();
        writes.emplace_back(std::get<std::string>(row["job_id"]), std::get<std::string>(row["result"]));
    }
    // Writes before this one may carry the first id or an empty one, as the older run was still
    // closing down. The rule starts where the second id first appears.
    auto taken = std::find_if(writes.begin(), writes.end(), [&](const auto& w) { return w.first == secondId; });
    ASSERT_NE(taken, writes.end());
    for (auto it = taken; it != writes.end() - 2; ++it)  // the last two: its cancel and its failure
        EXPECT_EQ(it->first, secondId) << "write " << (it - writes.begin()) << ": " << it->first << " " << it->second;
    EXPECT_EQ(writes.back(), (std::pair<std::string, std::string>{"", "Failure"}));
}

TEST_F(ImageDownload, TheRecordFollowsTheProgressReportsAtMostOncePerInterval) {
    struct Case {
        std::chrono::milliseconds interval;
        bool everyReport;  // otherwise: the first write, the first progress and the last report held back
    };
    for (const Case& c : {Case{std::chrono::milliseconds(0), true}, Case{std::chrono::hours(1), false}}) {
        // Set before `makeApp`, which reads it, just as the new shell has to be in place before
        // `makeApp` passes it to the app.
        recordInterval = c.interval;
        shell = std::make_shared<TestShell>();
        app = makeApp();
        // Called again in each round, because it drops the earlier log and the counts below are
        // meant for a single run. In the second round the record already exists, so its writes are
        // updates.
        ASSERT_TRUE(logRecordWrites());
        auto conn = store.db.OpenDB();
        ASSERT_TRUE(conn.ok());
        ASSERT_EQ(run().value(), true);
        std::vector<json> reports;
        for (const auto& e : shell->eventsNamed(progressEvent())) {
            json j = json::parse(e.text);
            if (j["message"].get<std::string>().find("MB/s") != std::string::npos) reports.push_back(j);
        }
        ASSERT_GE(reports.size(), 10u) << "a transfer of many reports";
        // Filtering on "Processing" leaves out the final write of the success, so the rows are the
        // first write and those made for transfer reports.
        auto stmt = conn.value().prepare("SELECT progress, size FROM writes WHERE result = 'Processing' ORDER BY seq");
        ASSERT_TRUE(stmt.ok());
        std::vector<std::pair<std::int64_t, std::int64_t>> writes;
        while (stmt.value().step().valueOr(false)) {
            auto row = stmt.value().row();
            writes.emplace_back(std::get<std::int64_t>(row["progress"]), std::get<std::int64_t>(row["size"]));
        }
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().first, 0);
        if (c.everyReport) {
            // With an interval of zero each report is written, and one more write at progress 0
            // comes before the first report. Ten reports would give eleven rows.
            EXPECT_EQ(writes.size(), reports.size() + 1);
        } else {
            // Within an hour's interval three writes remain: the start at progress 0, the first
            // report, and the last report, which was held back and is written when the transfer
            // ends.
            ASSERT_EQ(writes.size(), 3u);
            EXPECT_EQ(writes[1].first, reports.front()["percent"].get<int>());
        }
        // Either way the record ends with the last report's bytes, and then the success.
        EXPECT_EQ(writes.back().second, reports.back()["current"].get<std::int64_t>());
        EXPECT_EQ(writes.back().first, reports.back()["percent"].get<int>());
        EXPECT_EQ(recordText("result"), "Success");
        EXPECT_EQ(recordInt("progress"), 100);
    }
}

TEST_F(ImageDownload, AWrongSudoPasswordFailsTheExtraction) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a throw-away user that sudo knows";
    ThrowAwaySudoUser user;
    ASSERT_EQ(user.create(kPassword), "");
    // The job runs as the new user below and has to write to the workspace and to the store, which
    // were both created by root.
    user.own(workspace.path(), true);
    user.own(store.userData.path(), true);
    archive(200000);
    // Made from the right password but without its first three characters, so the right one is not
    // contained in it and the searches below look for the wrong one alone.
    const std::string wrong = "Wrong-" + kPassword.substr(3);
    // The callback opens its own `DB` on the same file and builds its own `App`, and does not use
    // those of the fixture. Its answer returns as a single text, so result and events are packed
    // into JSON.
    auto answer = user.runAs([&]() -> std::string {
        store::DB db(store.db.dbPath(), TARNWICK_BUILD_DIR);
        db.Initial();
        // No unpacker is set here, unlike in `makeApp`, so the program's own step with `sudo` is
        // the one that meets the wrong password.
        AppOptions o;
        o.db = &db;
        o.endpoints = demo.endpoints();
        App a(o);
        auto childShell = std::make_shared<TestShell>();
        a.startup(childShell);
        auto r = bindings::dispatch(a, "DownloadImage", args(wrong));
        json out = {{"ok", r.ok()}, {"value", r.ok() ? r.value() : json(r.error().text())}, {"events", json::array()}};
        for (const auto& e : childShell->events()) out["events"].push_back({e.name, e.text});
        return out.dump();
    });
    ASSERT_TRUE(answer.has_value());
    json out = json::parse(*answer);
    ASSERT_TRUE(out["ok"].get<bool>()) << out.dump();
    EXPECT_EQ(out["value"], false);
    auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    // sudo ends with status 1 when it does not accept the password. tar's fatal errors would show
    // as status 2, so the number tells the two apart.
    EXPECT_EQ(lines.back(), "[ERROR] Extract file failed: Error executing command: exit status 1");
    json last = json::parse(out["events"].back()[1].get<std::string>());
    EXPECT_EQ(last["message"], "Extract file failed");
    EXPECT_EQ(last["status"], "Failed");
    EXPECT_EQ(recordText("result"), "Failure");
    EXPECT_FALSE(fs::exists(workspace.file(name + ".check")));
    EXPECT_EQ(out.dump().find(wrong), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(workspace.path()))
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()).find(wrong), std::string::npos);
        }
}

// ---- bounded by the announced length, resumed across Retry and restart

TEST_F(ImageDownload, WithoutAChecksumALyingLengthIsStillNoSuccess) {
    archive(200000);
    product.ChecksumURL = "";
    const std::int64_t size = static_cast<std::int64_t>(served("/blob/test/archive/200000.tar.gz").size());
    // One announced length is too small and one too large. With 200,000 real bytes they would be
    // 100,000 and 400,000, so the transfer would either have more to give than announced or end
    // early.
    for (std::int64_t announced : {size / 2, size * 2}) {
        SCOPED_TRACE(announced);
        demo.reset();
        shell = std::make_shared<TestShell>();
        app->startup(shell);
        // The fault changes the answer to HEAD alone, while GET still sends the real archive. The
        // job thus plans with a length that the stream does not match.
        demo.fault({{"match", "archive/200000"}, {"method", "HEAD"}, {"length", announced}});
        auto r = run();
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r.value(), false);
        EXPECT_EQ(recordText("result"), "Failure");
        EXPECT_FALSE(fs::exists(workspace.file(name + ".check")));
        // For the short length this is the real bound: the file must stop at the announced size
        // although the server has more to send.
        EXPECT_LE(static_cast<std::int64_t>(fs::file_size(folder() + "/" + fileName())), announced);
        EXPECT_EQ(steps(), std::vector<std::string>{"Download failed|Failed|0"});
        for (const auto& e : shell->eventsNamed(progressEvent())) EXPECT_LE(json::parse(e.text)["percent"], 100);
    }
}

// Adds interrupted transfers to the fixture. The usual course is `blobSize()`, `cancelAt()`,
// `retryCounted()`, then `sentBytes()` and at last `expectCompleteAndChecked()`. The count has to
// be read before the last step, because that step downloads the archive once more through
// `served()` and its bytes would be added.
struct ResumedDownload : ImageDownload {
    std::string partial() const { return folder() + "/" + fileName(); }
    // Measures by downloading the whole blob, which is logged like any other request. It has to be
    // called before the request log is emptied, not between a run and its count.
    std::int64_t blobSize() const {
        return static_cast<std::int64_t>(served("/blob/test/archive/3000000.tar.gz").size());
    }
    // Blob bytes that went out of the server for streams of the archive.
    std::int64_t sentBytes() const {
        std::int64_t sent = 0;
        // The `$` ends the match at the archive's name, so requests for the checksum, whose
        // address is longer, are left out.
        for (const auto& g : demo.settledRequests("archive/3000000.tar.gz$"))
            if (g["method"] == "GET") sent += g["bytes"].get<std::int64_t>();
        return sent;
    }
    // Gives -1 for a missing file and does not throw, so it can be polled before the job has
    // created the file. No cut position is negative, so the comparison is then simply false.
    std::int64_t fileSize(const std::string& path) const {
        std::error_code ec;
        auto n = fs::file_size(path, ec);
        return ec ? -1 : static_cast<std::int64_t>(n);
    }
    // Starts the download with a server that stops sending at `cut` bytes, and
    // cancels it once the file holds them.
    void cancelAt(std::int64_t cut) {
        demo.fault({{"match", "archive/3000000"}, {"method", "GET"}, {"stall_after", cut}, {"times", 1}});
        auto job = std::async(std::launch::async, [&] { return retry(); });
        ASSERT_TRUE(testing::eventually([&] { return fileSize(partial()) == cut && recordText("job_id") != ""; }));
        ASSERT_TRUE(bindings::dispatch(*app, "CancelDownload", json::array({name})).ok());
        ASSERT_EQ(job.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        ASSERT_EQ(job.get().value(), false);
    }
    // A new run of the job after the server's request log was emptied.
    Result<json> retryCounted() {
        // Names just the request log and the faults. A changed revision of the blob is meant to
        // survive this call, as the test with the changed blob relies on it.
        demo.post("/_control/reset", {{"requests", true}, {"faults", true}});
        shell = std::make_shared<TestShell>();
        app->startup(shell);
        return retry();
    }
    void expectCompleteAndChecked() {
        EXPECT_EQ(readFile(partial()), served("/blob/test/archive/3000000.tar.gz"));
        EXPECT_EQ(recordText("result"), "Success");
        auto lines = logLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] MD5 check passed"), lines.end());
        EXPECT_TRUE(fs::exists(workspace.file(name + ".check")));
        // The file that describes a partial has to be gone after success, or a later run could
        // take the whole archive for an unfinished one.
        EXPECT_FALSE(fs::exists(partialRecordPath(partial()))) << "a whole archive is no partial";
    }
};

TEST_F(ResumedDownload, RetryAfterACutAtSeventyPercentFetchesOnlyTheRest) {
    // Multiplying before dividing keeps the rounding to the last step: a size of 3,000,001 gives
    // 21,000,007 / 10, which is 2,100,000.
    const std::int64_t size = blobSize(), cut = size * 7 / 10;
    cancelAt(cut);
    EXPECT_EQ(fileSize(partial()), cut) << "the cancelled job keeps its partial";
    ASSERT_TRUE(fs::exists(partialRecordPath(partial())));

    auto r = retryCounted();
    // Read before `expectCompleteAndChecked()`, which fetches the same archive again for its
    // comparison.
    const std::int64_t fetched = sentBytes();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    expectCompleteAndChecked();
    // The bound is the missing rest plus one read buffer. A run that started over would send the
    // whole size and go well beyond it.
    EXPECT_LE(fetched, size - cut + std::int64_t(kBlobReadBuffer));
    // Entry 0 is the request made before the stream and entry 1 is the stream itself. With a cut
    // at 2,100,000 the range reads `bytes=2100000-`: offsets start at 0, so this is the first byte
    // not yet on disk.
    EXPECT_EQ(demo.requests("archive/3000000.tar.gz$")[1]["range"], "bytes=" + std::to_string(cut) + "-");
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    // That this is the second line also shows that the log begins anew with the run, although the
    // partial archive is kept.
    EXPECT_EQ(lines[1], "[INFO] Resuming at " + humanizeBytes(cut) + " of " + humanizeBytes(size));
    std::printf("[ figures  ] retry after a cancel at %lld of %lld bytes: the server sent %lld bytes (%.1f %%)\n",
                static_cast<long long>(cut), static_cast<long long>(size), static_cast<long long>(fetched),
                100.0 * static_cast<double>(fetched) / static_cast<double>(size));
}

// The download of the test below, as a program of its own that the test kills.
TEST(ImageDownloadChild, RunsOneDownload) {
    // In a normal run of the suite this variable is not set and the test skips itself. The parent
    // test sets it, together with the server address and the arguments, when it starts this binary
    // again.
    const std::string storePath = envOr("TARNWICK_TEST_DOWNLOAD_STORE");
    if (storePath.empty()) GTEST_SKIP() << "runs only as the child of ResumedDownload.AfterKillNineAndRestart...";
    store::DB db(storePath, TARNWICK_BUILD_DIR);
    db.Initial();
    AppOptions o;
    o.db = &db;
    const std::string base = envOr("TARNWICK_TEST_DOWNLOAD_DEMO");
    o.endpoints = {base, base + "/update", base};
    App a(o);
    a.startup(std::make_shared<TestShell>());
    auto r = bindings::dispatch(a, "DownloadImage", json::parse(envOr("TARNWICK_TEST_DOWNLOAD_ARGS")));
    std::printf("DownloadImage returned: %s\n", r.ok() ? r.value().dump().c_str() : r.error().text().c_str());
    // `_exit` ends the process without flushing stdio, so the line would be lost without this.
    // Getting here means the kill did not come in time; the parent then sees an ordinary exit
    // where it expects a signal.
    std::fflush(stdout);
    ::_exit(3);
}

TEST_F(ResumedDownload, AfterKillNineAndRestartTheRetryFetchesOnlyTheRest) {
    const std::int64_t size = blobSize(), cut = size * 7 / 10;
    demo.fault({{"match", "archive/3000000"}, {"method", "GET"}, {"stall_after", cut}, {"times", 1}});
    ChildOptions o;
    // The child is this very test binary, found through `/proc/self/exe`, and the filter below
    // picks the one test that plays the program.
    o.program = fs::read_symlink("/proc/self/exe").string();
    o.args = {"--gtest_filter=ImageDownloadChild.RunsOneDownload"};
    o.environment = childEnvironment({{"TARNWICK_TEST_DOWNLOAD_STORE", store.db.dbPath()},
                                      {"TARNWICK_TEST_DOWNLOAD_DEMO", demo.base()},
                                      {"TARNWICK_TEST_DOWNLOAD_ARGS", args(kPassword, false).dump()},
                                      {"BSP_USER_DATA", store.userData.path()}})
                        .value();
    auto child = ChildProcess::start(o);
    ASSERT_TRUE(child.ok()) << child.error().text();
    // The outcome is kept and asserted after the kill and the wait. Asserting at once would leave
    // the test with the child still running and not reaped.
    const bool cutReached =
        testing::eventually([&] { return fileSize(partial()) == cut && recordText("job_id") != ""; });
    ASSERT_TRUE(child.value()->signalGroup(SIGKILL).ok());
    ChildExit end = child.value()->wait();
    ASSERT_TRUE(cutReached);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_EQ(recordText("result"), "Processing") << "nobody finished the job";

    // The restart: the program's own start-up repair on the same store.
    auto restart =
        runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", store.userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}});
    ASSERT_EQ(restart.exitCode, 0) << restart.err;
    // The start-up turns the abandoned "Processing" into a failure and marks it as interrupted,
    // but leaves the partial file at its length. Without that file the retry below would have
    // nothing to continue.
    EXPECT_EQ(recordText("result"), "Failure");
    EXPECT_EQ(recordInt("interrupted"), 1);
    EXPECT_EQ(fileSize(partial()), cut);

    auto r = retryCounted();
    const std::int64_t fetched = sentBytes();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    expectCompleteAndChecked();
    EXPECT_EQ(recordInt("interrupted"), 0) << "the job that ran again wrote its own record";
    EXPECT_LE(fetched, size - cut + std::int64_t(kBlobReadBuffer));
    std::printf(
        "[ figures  ] retry after kill -9 at %lld of %lld bytes and a restart: the server sent %lld bytes "
        "(%.1f %%)\n",
        static_cast<long long>(cut), static_cast<long long>(size), static_cast<long long>(fetched),
        100.0 * static_cast<double>(fetched) / static_cast<double>(size));
}

TEST_F(ResumedDownload, AChangedBlobIsFetchedWholeAndChecked) {
    const std::int64_t cut = blobSize() * 7 / 10;
    const std::string before = served("/blob/test/archive/3000000.tar.gz");
    cancelAt(cut);
    demo.post("/_control/blob", {{"path", "test/archive/3000000.tar.gz"}, {"revision", 2}});
    const std::string after = served("/blob/test/archive/3000000.tar.gz");
    // Makes sure that the new revision differs near its beginning, within the part already on
    // disk. Old bytes joined to a new rest could then not pass as the new archive.
    ASSERT_NE(after.substr(0, 1000), before.substr(0, 1000));

    auto r = retryCounted();
    const std::int64_t fetched = sentBytes();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    auto gets = demo.requests("archive/3000000.tar.gz$");
    ASSERT_GE(gets.size(), 2u);
    // No range means the archive was asked for from the beginning. The exact byte count below
    // confirms that it was sent once and in full.
    EXPECT_TRUE(gets[1]["range"].is_null());
    EXPECT_EQ(fetched, static_cast<std::int64_t>(after.size()));
    expectCompleteAndChecked();
    EXPECT_EQ(readFile(partial()), after);
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[INFO] Blob changed since the partial download; starting over");
    std::printf("[ figures  ] retry after the blob changed: the server sent %lld of %lld bytes, MD5 checked\n",
                static_cast<long long>(fetched), static_cast<long long>(after.size()));
}

TEST_F(ResumedDownload, AFreshStartFetchesEverythingAgain) {
    const std::int64_t size = blobSize();
    cancelAt(size / 2);
    demo.post("/_control/reset", {{"requests", true}, {"faults", true}});
    auto r = run();  // restart on: the "download again" answer
    const std::int64_t fetched = sentBytes();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    // The partial holds half the blob, so a run that continued would fetch about half of it.
    // Equality shows that a fresh start leaves the partial unused.
    EXPECT_EQ(fetched, size);
    expectCompleteAndChecked();
    auto lines = logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("[INFO] Resuming at "); }),
              0);
}

// Bytes that failed their check or their unpacking are not continued: the next
// run fetches the whole blob.
TEST_F(ResumedDownload, AFailedCheckOrUnpackDiscardsThePartial) {
    struct Case {
        const char* what;
        std::string downloadUrl, checksumUrl;
        std::string failure;
    };
    // The first row fails at the digest, as it names the checksum of a different archive. The
    // second has no checksum address, so the job gets past that step and fails at the unpacking.
    const Case cases[] = {
        {"digest of another blob", demo.base() + "/blob/test/archive/3000000.tar.gz",
         demo.base() + "/blob/test/archive/200000.tar.gz.md5", "MD5 check failed|Failed|100"},
        {"not an archive", demo.base() + "/blob/test/sized/3000000.bin", "", "Extract file failed|Failed|100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        demo.reset();
        product.DownloadURL = c.downloadUrl;
        product.ChecksumURL = c.checksumUrl;
        shell = std::make_shared<TestShell>();
        app->startup(shell);
        // `retry()` permits a partial to be continued, so its removal cannot be put down to a
        // forced restart.
        auto r = retry();
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r.value(), false);
        ASSERT_FALSE(steps().empty());
        EXPECT_EQ(steps().back(), c.failure);
        // Both the archive and the file that describes it have to be gone. The bytes are complete
        // but wrong, and continuing from them would fail the same way again.
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(partialRecordPath(partial())));
    }
}

}  // namespace
}  // namespace tarnwick
