/*
 * Gets a product's default module selection from a script, and loads and saves the user's own
 * selection in the product's build folder. For the default, the script is fetched into that folder
 * and run, its output is searched for a path, and the JSON file at that path is returned as text.
 * Saving parses and reformats the selection before writing the file that the load reads. A step
 * that fails ends the call with its error, apart from the script's exit status.
 */
#include "app/modules.h"

#include <nlohmann/json.hpp>

#include "app/cancel.h"
#include "app/repository.h"
#include "app/script_job.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::modularKernelDefaultArgs(const std::string& dir, const std::string& manifest) {
    return scriptArgs(dir, kModularKernelDefault, {{"-m", manifest}});
}

Result<std::string> kernelDefaultFolder(std::string_view output) {
    std::string text;
    text.reserve(output.size());
    for (size_t i = 0; i < output.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped, so the pieces cut below
        // end cleanly; a lone one stays in its line.
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
        text += output[i];
    }
    std::optional<std::string> folder;
    size_t start = 0;
    // The "<=" admits the empty piece after a final line feed: for "ab" plus a line feed, size 3,
    // the pieces start at 0 and 3, then start becomes 4 and the loop ends. Taking a substring at
    // the very end is valid and empty.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // No break here: a later match replaces an earlier one, so the last path line printed
        // wins.
        if (auto f = scripts::kernelDefaultJsonPath(std::string_view(text).substr(start, end - start))) folder = *f;
        start = end + 1;
    }
    if (!folder) return Error("Prefix not found");
    return *folder;
}

Result<std::string> formatModularSelection(std::string_view selection) {
    // Capped before parsing: the dump below recurses once per level.
    auto parsed = parseJsonText<nlohmann::ordered_json>(selection);
    if (!parsed) return parsed.error().wrap("Parse JSON failure");
    const nlohmann::ordered_json doc = std::move(parsed).value();
    std::string text;
    try {
        // Indents by two spaces, keeps the keys in the order given (ordered_json) and leaves
        // non-ASCII text as UTF-8. The replace handler puts U+FFFD for invalid bytes, where the
        // default would throw.
        text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return Error(std::string("Marshal JSON failure: ") + e.what());
    }
    // These three can only stand inside strings in JSON text, so each one is escaped in place.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each escape turns one character into six, so "R&D" grows from 3 to 8 and `out` may
        // outgrow its reservation. A JSON parser reads the same string back.
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

Result<std::string> ModuleService::GetDefaultModularSetting(const ProductInfo& product) const {
    auto folderPath = buildFolderPath(product);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    ctx_.shell()->logInfo("buildFolderPath: " + folder);
    // Has to come before the fetch, which puts the script into this folder.
    if (Status s = makeDirs(folder, 0777); !s) return s.error();
    const std::string script = scripts::kModularKernelDefault;
    if (Status s = fetchProductScript(ctx_, repository_, product, folder, script); !s) {
        if (ctx_.local()) return s.error();
        return s.error().wrap("failed to download azure files");
    }
    // A script still running when the window closes is stopped with its group,
    // as the other detection scripts are: nobody is left to read its answer.
    // The script's exit status is not looked at: its path line decides.
    const std::string output = runDetectionScript(scripts::modularKernelDefaultArgs(folder, product.ManifestXML),
                                                  folder, cancel_.windowClosed());
    ctx_.shell()->logInfo("腳本執行完成，輸出: \n" + output);
    auto dir = kernelDefaultFolder(output);
    if (!dir) return dir.error();
    diagnostics::debug("Extracted path: " + dir.value());
    // The directory is the one the script printed, which need not be the build folder.
    auto text = readWholeFile(joinPath(dir.value(), "kernel-default.json"));
    if (!text) return text.error().wrap("Error reading file");
    return text.value();
}

Result<std::string> ModuleService::GetModularSetting(const ProductInfo& product) const {
    auto folderPath = buildFolderPath(product);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    ctx_.shell()->logInfo("buildFolderPath: " + folder);
    // Unlike the other two methods, this one does not create the folder. When the file can't be
    // read the caller gets an error, not the default selection.
    auto text = readOwnFile(joinPath(folder, kModularFileName));
    if (!text) return text.error().wrap("Error reading file");
    return text.value();
}

Result<bool> ModuleService::SaveModularSetting(const std::string& selection, const ProductInfo& product) const {
    auto folderPath = buildFolderPath(product);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    ctx_.shell()->logInfo("buildFolderPath: " + folder);
    if (Status s = makeDirs(folder, 0777); !s) return s.error();
    // Formatted before the file is touched, so a selection that does not parse leaves the saved
    // one as it was.
    auto text = formatModularSelection(selection);
    if (!text) return text.error();
    if (Status s = replaceOwnFile(joinPath(folder, kModularFileName), text.value(), 0777); !s)
        return s.error().wrap("Write file failure");
    // The value is never false: every failure goes out as an error instead.
    return true;
}

}  // namespace tarnwick
