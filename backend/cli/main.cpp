// tarnwick-cli: the window's jobs without the window, for scripts and build
// servers. Same App, services, runner and store as the window program; its own
// Shell (cli_shell.h) turns the jobs' events into progress lines or JSON.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace {

using namespace tarnwick::cli;

// The options write straight into `c`, so it has to outlive the parse. One left out keeps its
// optional empty, which `pick` in product_choice.cpp reads as "not named". `releaseAndRam` is
// false for the flash command, since a direct flash serves all releases and RAM sizes and
// `chooseProduct` ignores both choices there.
void addProductOptions(CLI::App& command, ProductChoices& c, bool releaseAndRam) {
    command.add_option("--platform", c.platform, "platform name, as the catalogue spells it");
    command.add_option("--chipset", c.chipset, "chipset name");
    command.add_option("--board", c.board, "board name");
    command.add_option("--system", c.system, "system name, e.g. \"Yocto 4.0 Kirkstone\"");
    if (releaseAndRam) {
        command.add_option("--release", c.release, "release, e.g. V1.1.0 (the label's decoration may be left out)");
        command.add_option("--ram", c.ram, "RAM size, e.g. 2GB (any letter case)");
    }
    command.add_option("--storage", c.storage, "storage type, e.g. eMMC (any letter case)");
    command.footer(
        "A product level with only one usable entry may be left out; a name that matches nothing is an error "
        "that lists the valid names of that level.");
}

// These options say where the password is found instead of taking it, because a process's
// arguments can be read by other programs on the host. Naming both sources is a parse error.
void addPasswordOptions(CLI::App& command, SecretSources& s) {
    auto* in = command.add_flag("--password-stdin", s.passwordStdin,
                                "read the sudo password from the first line of standard input");
    command.add_option("--password-env", s.passwordEnv, "name of the environment variable holding the sudo password")
        ->excludes(in);
}

}  // namespace

// Parses the command line, runs the one command it names on a Session and ends with that command's
// status. `interrupts` is static because its detached watcher thread goes on using it until the
// process ends.
int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the blocked signals.
    static Interrupts interrupts;

    CLI::App app{"Download, build and flash board support package images without the window.", "tarnwick-cli"};
    app.set_version_flag("--version", std::string("tarnwick-cli ") + TARNWICK_VERSION);
    // Exactly one command must be named, so a bare call is a usage error and the chain of
    // `parsed()` tests below finds one match.
    app.require_subcommand(1);
    GlobalOptions global;
    // These flags belong to the app and not to a command, so they stand before the command's name,
    // as in `tarnwick-cli --json jobs`; after it they count as unexpected arguments.
    app.add_flag("--json", global.json, "one JSON object per event on standard output");
    app.add_flag("--local", global.local, "use the local copies of the catalogue and scripts, as the window's --local");
    app.add_flag("--developer", global.developer, "the develop branches, as the window's --developer");
    app.add_flag("-v,--verbose", global.verbose, "also the window's information log, on standard error");
    app.footer(
        "Exit status: 0 success, 1 the job failed, 2 a usage error, 130 interrupted (Ctrl-C runs the job's own "
        "cancel). Records go to the same store as the window's (BSP_USER_DATA).");

    // A word the command line did not expect may be a secret typed where it
    // does not belong: it is never repeated.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // CLI11 lists the leftover words in the text of an ExtrasError, so that one class gets a
        // fixed text. Other errors keep their own.
        std::string text = dynamic_cast<const CLI::ExtrasError*>(&e)
                               ? std::string("unexpected arguments (not repeated here: one may be a secret)")
                               : std::string(e.what());
        return text + "\nRun with --help for more information.\n";
    });

    // The parse fills these through references held by the options. Download, build and flash can
    // share one `choices` and one `secrets` because a single command runs per process.
    ProductChoices choices;
    SecretSources secrets;
    DownloadRequest download;
    BuildRequest build;
    FlashRequest flash;
    LogRequest log;

    auto* products = app.add_subcommand(
        "products", "the catalogue as the product selection offers it (LATEST releases are built, never downloaded)");

    auto* downloadCmd = app.add_subcommand("download", "download, check and unpack a prebuilt image");
    downloadCmd->add_option("--workspace", download.workspace, "workspace folder")->required();
    downloadCmd->add_flag("--again", download.again,
                          "download anew, though the image is complete; without it a partial download is continued");
    addProductOptions(*downloadCmd, choices, true);
    addPasswordOptions(*downloadCmd, secrets);

    auto* buildCmd = app.add_subcommand("build", "check the host and Docker, then build an image from source");
    buildCmd->add_option("--workspace", build.workspace, "workspace folder")->required();
    addProductOptions(*buildCmd, choices, true);
    // The path checks here and below run during the parse, so a wrong path ends with status 2
    // before any Session exists.
    buildCmd->add_option("--modules", build.modulesFile, "kernel-module selection (the window's modular.json format)")
        ->check(CLI::ExistingFile);
    buildCmd->add_option("--downloads-cache", build.downloadsCache, "folder holding the Yocto source-downloads cache")
        ->check(CLI::ExistingDirectory);
    addPasswordOptions(*buildCmd, secrets);
    buildCmd->add_option("--token-env", secrets.tokenEnv,
                         "name of the environment variable holding the repository access token");

    auto* flashCmd = app.add_subcommand("flash", "write an image folder onto a removable disk or the connected board");
    flashCmd->add_option("--image", flash.image, "the image folder")->required()->check(CLI::ExistingDirectory);
    auto* disk = flashCmd->add_option("--disk", flash.disk, "removable disk to write, e.g. /dev/sdb");
    auto* toBoard = flashCmd->add_flag("--to-board", flash.toBoard, "write to the board connected over its own port");
    // This rules out giving both targets; giving neither is caught after the parse.
    disk->excludes(toBoard);
    flashCmd->add_flag("-y,--yes", flash.yes,
                       "write the disk without asking (what is mounted from it is unmounted first)");
    addProductOptions(*flashCmd, choices, false);
    addPasswordOptions(*flashCmd, secrets);

    auto* jobsCmd = app.add_subcommand("jobs", "the image records the dashboard shows");

    auto* logCmd = app.add_subcommand("log", "a job's log");
    logCmd->add_option("name", log.name, "the image folder name (as `jobs` lists it)")->required();
    logCmd->add_flag("--flash", log.flash, "the flash log instead of the job log");

    try {
        app.parse(argc, argv);
        // Thrown inside the try so that it is reported like CLI11's own errors. An empty `--disk
        // ""` counts as not given.
        if (flashCmd->parsed() && flash.disk.empty() && !flash.toBoard)
            throw CLI::ValidationError("flash", "give --disk DEVICE or --to-board");
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive as exceptions, with code 0. CLI11's other codes,
        // such as 105 for a ValidationError, are folded into kUsage.
        int status = app.exit(e);
        // `_exit` does not flush stdio, so text still buffered for a pipe would be lost without
        // this. A normal exit would destroy the static `interrupts` under its running watcher.
        std::fflush(nullptr);
        ::_exit(status == 0 ? 0 : kUsage);
    }

    int status = kUsage;
    // Made only after a good parse, so help and usage errors end without a Session.
    Session session(global, interrupts);
    if (products->parsed()) status = session.products();
    else if (jobsCmd->parsed()) status = session.jobs();
    else if (logCmd->parsed()) status = session.log(log);
    else if (downloadCmd->parsed()) status = session.download(download, choices, secrets);
    else if (buildCmd->parsed()) status = session.build(build, choices, secrets);
    else if (flashCmd->parsed()) status = session.flash(flash, choices, secrets);
    std::fflush(nullptr);
    // Jobs' threads may still be unwinding: end without tearing down what they use.
    ::_exit(status);
}
