#pragma once
// The product selection of the command line: the seven levels of the catalogue
// walked from platform to storage type by the names given on the command line,
// with the window's rules for each level (exact names down to the system, the
// bare release name, RAM size and storage type in any letter case; locked
// entries never chosen; a level with one usable entry may be left out), and
// the product record and folder names the window's pages make from it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/images.h"
#include "utilities/result.h"

namespace tarnwick::cli {

// What the product is for: a download (storage type shown, "LATEST" not
// offered), a build, or a flash of an image already on disk (no release and no
// RAM size asked for: the record carries "all").
enum class Flow { Download, Build, DirectFlash };

struct ProductChoices {
    std::optional<std::string> platform, chipset, board, system, release, ram, storage;
};

struct ChosenProduct {
    ProductInfo product;
    bool tokenRequired = false;
    bool yocto = false;
};

// Walks `catalogue` (the parsed catalogue document) with `choices`. A name that
// matches nothing, a locked entry, or a level left out that has more than one
// usable entry is an error naming the level and listing its valid names.
// `base` is the workspace (the flash directory for a direct flash).
Result<ChosenProduct> chooseProduct(const nlohmann::json& catalogue, const ProductChoices& choices, Flow flow,
                                    const std::string& base);

// "V2.1.0" -> "V2.1.0 (BETA)" and the other release labels of the product selection.
std::string releaseLabel(const std::string& name);
// The label's text before the first "(", trimmed.
std::string bareRelease(const std::string& label);
// Version entries in showing order: "LATEST" first, then larger numbers first.
std::vector<nlohmann::json> orderedReleases(const nlohmann::json& versions);

// The image folder names the pages compose.
std::string downloadFolderName(const ProductInfo& p);
std::string buildFolderName(const ProductInfo& p);
std::string directFlashFolderName(const ProductInfo& p);

// The catalogue as the product selection offers it, as a tree:
// {"locked":…,"platforms":[{"name","locked","chipsets":[{…"boards":[{…"systems":[
//   {"name","locked","releases":[{"name","label","download","ram":[{"name","storage":[…]}]}]}]}]}]}]}
// "download" is false for "LATEST", which a download never offers.
nlohmann::ordered_json catalogueTree(const nlohmann::json& catalogue);
// The same tree as indented text, locked entries marked, and "LATEST" marked
// "(build only)".
std::string catalogueText(const nlohmann::ordered_json& tree);

}  // namespace tarnwick::cli
