/*
 * Turns the catalogue's JSON into the one product a download, build or direct flash works on, and
 * into a listing of what can be chosen. `chooseProduct` goes from platform through chipset, board,
 * system, release and RAM size to storage type: the entry `pick` returns for one level holds the
 * list for the next, and the first failure ends the walk. What differs between levels sits in the
 * Level constants, so `pick` and `validNames` serve them all. `catalogueTree` and `catalogueText`
 * use the same release order and labels, so a release can be given as it is listed. Nothing is
 * kept between calls.
 */
#include "cli/product_choice.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>

namespace tarnwick::cli {
namespace {

using nlohmann::json;

// Strings are returned without the quotes `dump` would add, a null reads like a missing value, and
// other types give their JSON text, so the number 4 becomes "4".
std::string text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}
// A missing member, a null and an empty string all come back as "", so callers need only test for
// empty.
std::string field(const json& entry, const char* key) {
    if (!entry.is_object()) return "";
    auto it = entry.find(key);
    return it == entry.end() ? "" : text(*it);
}
// The pointer leads into `entry`, so it is good only while that value lives unchanged.
const json* member(const json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}
// A member of another type counts as missing, which lets `entriesOf` turn it into an empty list.
const json* array(const json& entry, const char* key) {
    const json* m = member(entry, key);
    return m && m->is_array() ? m : nullptr;
}
// The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
// which non-ASCII bytes have where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Only a JSON `true` locks; a missing member, the string "true" or the number 1 leaves the entry
// open.
bool locked(const json& entry) {
    const json* l = member(entry, "lock");
    return l && l->is_boolean() && l->get<bool>();
}
// Empty parts keep their separators: "a", "" and "b" joined by "_" give "a__b".
std::string joined(const std::vector<std::string>& parts, const std::string& by) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? by : "") + parts[i];
    return out;
}

// One level of the selection: how its options are named, how a given name is
// matched against an option, and whether its entries can be locked.
struct Level {
    const char* what;    // "platform"
    const char* plural;  // "platforms"
    const char* option;  // "--platform"
    // Where this is false, a "lock" member on an entry is ignored.
    bool lockable;
    std::function<std::string(const json&)> name;                         // the option's name as listed
    std::function<bool(const std::string&, const std::string&)> matches;  // (listed name, given name)
};

// Platform, chipset, board and system names are compared exactly, letter case included.
const Level kPlatform{"platform",
                      "platforms",
                      "--platform",
                      true,
                      [](const json& e) { return field(e, "name"); },
                      [](const std::string& a, const std::string& b) { return a == b; }};
const Level kChipset{"chipset",
                     "chipsets",
                     "--chipset",
                     true,
                     [](const json& e) { return field(e, "name"); },
                     [](const std::string& a, const std::string& b) { return a == b; }};
const Level kBoard{"board",
                   "boards",
                   "--board",
                   true,
                   [](const json& e) { return field(e, "name"); },
                   [](const std::string& a, const std::string& b) { return a == b; }};
const Level kSystem{"system",
                    "systems",
                    "--system",
                    true,
                    [](const json& e) { return field(e, "name"); },
                    [](const std::string& a, const std::string& b) { return a == b; }};
// The given name is stripped too, so both "V1.1.0" and the listed "V1.1.0 (BETA)" match. Letter
// case and the leading "V" still count.
const Level kRelease{"release",
                     "releases",
                     "--release",
                     false,
                     [](const json& e) { return bareRelease(releaseLabel(field(e, "name"))); },
                     [](const std::string& a, const std::string& b) { return a == bareRelease(b); }};
const Level kRam{"RAM size",
                 "RAM sizes",
                 "--ram",
                 false,
                 [](const json& e) { return field(e, "name"); },
                 [](const std::string& a, const std::string& b) { return lower(a) == lower(b); }};
// Storage entries carry their name in "type", not in "name".
const Level kStorage{"storage type",
                     "storage types",
                     "--storage",
                     false,
                     [](const json& e) { return field(e, "type"); },
                     [](const std::string& a, const std::string& b) { return lower(a) == lower(b); }};

// "valid platforms: Aster, Birch, Cobalt (locked: Dune)"
std::string validNames(const Level& level, const std::vector<json>& entries) {
    std::vector<std::string> open, shut;
    for (const json& e : entries) (level.lockable && locked(e) ? shut : open).push_back(level.name(e));
    std::string out = "valid " + std::string(level.plural) + ": " + (open.empty() ? "none" : joined(open, ", "));
    if (!shut.empty()) out += " (locked: " + joined(shut, ", ") + ")";
    return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The entry of a level: the one named, or (left out) its one usable entry, or
// (hidden from this flow) the window's automatic choice, the first usable one.
Result<json> pick(const Level& level, const std::vector<json>& entries, const std::optional<std::string>& given,
                  bool hidden, const std::string& where) {
    // Tested before the given name, so an empty level is reported as such and not as a wrong name.
    if (entries.empty()) return Error("no " + std::string(level.what) + " is offered in " + where);
    auto usable = [&](const json& e) { return !(level.lockable && locked(e)); };
    if (given) {
        // The first match in list order counts when names repeat. A given name is honoured even
        // when `hidden` is set, so a build with `--storage` gets that type.
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const json& e) { return level.matches(level.name(e), *given); });
        if (it == entries.end())
            return Error("no " + std::string(level.what) + " named " + quoted(*given) + " in " + where + "; " +
                         validNames(level, entries));
        // A locked entry gets its own message, so that a correctly spelled name is not reported as
        // unknown.
        if (!usable(*it))
            return Error(std::string(level.what) + " " + quoted(*given) + " is locked; " + validNames(level, entries));
        return *it;
    }
    // Locked entries do not count as alternatives: with one open and two locked, the open one is
    // taken without asking. With two open, the caller gets an error listing the names, unless
    // `hidden` lets the first one stand.
    std::vector<json> open;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(open), usable);
    if (open.empty()) return Error("no " + std::string(level.what) + " is available in " + where + " (all locked)");
    if (open.size() == 1 || hidden) return open.front();
    return Error("choose a " + std::string(level.what) + " with " + level.option + " in " + where + "; " +
                 validNames(level, entries));
}

// Copies the entries, so the result may outlive the catalogue; a null pointer gives an empty list.
std::vector<json> entriesOf(const json* a) {
    if (!a) return {};
    return std::vector<json>(a->begin(), a->end());
}

// The numbers of a bare release name after its leading "V"; a part that is not
// a number counts as 0, like a missing one.
std::vector<long long> numbersOf(const std::string& label) {
    // "V1.10.2 (ALPHA)" becomes 1, 10, 2, and "LATEST" becomes a single 0.
    std::string bare = bareRelease(label);
    if (!bare.empty() && bare.front() == 'V') bare.erase(0, 1);
    std::vector<long long> out;
    size_t start = 0;
    for (;;) {
        size_t dot = bare.find('.', start);
        std::string part = bare.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // At most 18 digits are accepted because any such number fits a long long, so `stoll`
        // cannot throw for overflow; a longer part counts as 0.
        static const std::regex digits("^\\s*[0-9]{1,18}\\s*$");
        out.push_back(std::regex_match(part, digits) ? std::stoll(part) : 0);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// Negative when `a` is shown before `b`.
int compareLabels(const std::string& a, const std::string& b) {
    // Higher numbers come first, compared as numbers: V1.10.0 goes before V1.9.0, which a text
    // comparison would reverse. The shorter list is filled with zeros, so V1.1 and V1.1.0 are
    // equal.
    auto x = numbersOf(a), y = numbersOf(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        long long xi = i < x.size() ? x[i] : 0, yi = i < y.size() ? y[i] : 0;
        if (xi != yi) return xi > yi ? -1 : 1;
    }
    return 0;
}

// `releaseLabel` returns this name unchanged, so it can be compared with raw catalogue names and
// with labels alike.
constexpr const char* kLatest = "LATEST";

// Builds the place named in error texts. Empty names are skipped so that no separator stands
// alone.
std::string pathOf(std::initializer_list<std::string> names) {
    std::vector<std::string> parts;
    for (const auto& n : names)
        if (!n.empty()) parts.push_back(n);
    return parts.empty() ? "the catalogue" : joined(parts, " / ");
}

}  // namespace

// The last nonzero part decides: V1.2.3 is ALPHA, V1.2.0 is BETA and V2.0.0 is GA. A name that is
// not exactly "V" and three numbers is returned as it is, so a label already decorated is not
// decorated twice.
std::string releaseLabel(const std::string& name) {
    static const std::regex numbered("^V([0-9]+)\\.([0-9]+)\\.([0-9]+)$");
    std::smatch m;
    if (!std::regex_match(name, m, numbered)) return name;
    // Looks at the digits without converting them, so "00" is zero and a long number cannot
    // overflow.
    auto zero = [](const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; };
    if (!zero(m[3].str())) return name + " (ALPHA)";
    if (!zero(m[2].str())) return name + " (BETA)";
    return name + " (GA)";
}

std::string bareRelease(const std::string& label) {
    // With no "(" the whole label is kept. "V1.1.0 (BETA)" is cut to "V1.1.0 " and then trimmed; a
    // second call changes nothing, so callers may pass a bare name or a label.
    std::string s = label.substr(0, label.find('('));
    const char* blanks = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::vector<json> orderedReleases(const json& versions) {
    std::vector<json> items =
        versions.is_array() ? std::vector<json>(versions.begin(), versions.end()) : std::vector<json>{};
    // LATEST goes first, then falling version numbers. Two LATEST entries fall through to
    // `compareLabels`, which calls them equal, as a sort's ordering must; the stable sort then
    // keeps their catalogue order.
    std::stable_sort(items.begin(), items.end(), [](const json& p, const json& q) {
        const std::string pl = releaseLabel(field(p, "name")), ql = releaseLabel(field(q, "name"));
        if ((pl == kLatest) != (ql == kLatest)) return pl == kLatest;
        return compareLabels(pl, ql) < 0;
    });
    return items;
}

// The storage type is part of the name because each type has its own image to download. With
// `chooseProduct`'s lower-cased values the name ends like "_V1.1.0_2gb_emmc_download".
std::string downloadFolderName(const ProductInfo& p) {
    std::vector<std::string> parts{
        p.Platform, p.ChipSetName, p.BoardName, p.SystemVersion, bareRelease(p.DistroVersion), p.RAMSize};
    if (!p.StorageType.empty()) parts.push_back(p.StorageType);
    return joined(parts, "_") + "_download";
}

// The storage type is left out, so builds that differ only in it share one folder.
std::string buildFolderName(const ProductInfo& p) {
    return joined({p.Platform, p.ChipSetName, p.BoardName, p.SystemVersion, bareRelease(p.DistroVersion), p.RAMSize},
                  "_") +
           "_build";
}

// The two "all" stand where the release and RAM size would be, since a direct flash is tied to
// neither.
std::string directFlashFolderName(const ProductInfo& p) {
    return joined({p.Platform, p.ChipSetName, p.BoardName, p.SystemVersion}, "_") + "_all_all";
}

// `base` is the workspace for a download or build and the image folder for a direct flash. Choices
// are settled from the top level down, then the product is filled in and checked; an error at any
// point returns no product.
Result<ChosenProduct> chooseProduct(const json& catalogue, const ProductChoices& choices, Flow flow,
                                    const std::string& base) {
    if (!catalogue.is_object()) return Error("the product catalogue is not a JSON object");
    if (locked(catalogue)) return Error("the product catalogue is locked: nothing can be chosen now");

    auto platform = pick(kPlatform, entriesOf(array(catalogue, "platform")), choices.platform, false, "the catalogue");
    if (!platform) return platform.error();
    // Names are taken from the picked entry, since the choice may have been left out.
    const std::string pn = field(platform.value(), "name");
    auto chipset = pick(kChipset, entriesOf(array(platform.value(), "chipset")), choices.chipset, false, pathOf({pn}));
    if (!chipset) return chipset.error();
    const std::string cn = field(chipset.value(), "name");
    auto board = pick(kBoard, entriesOf(array(chipset.value(), "product")), choices.board, false, pathOf({pn, cn}));
    if (!board) return board.error();
    const std::string bn = field(board.value(), "name");
    auto system =
        pick(kSystem, entriesOf(array(board.value(), "osDistro")), choices.system, false, pathOf({pn, cn, bn}));
    if (!system) return system.error();
    // A reference into `system`, which therefore has to stay alive and unchanged to the end of the
    // function.
    const json& sys = system.value();
    const std::string sn = field(sys, "name");

    const bool direct = flow == Flow::DirectFlash;
    // Sorted before picking because a hidden choice takes the front entry: a direct flash uses
    // LATEST when it is listed, otherwise the highest version.
    std::vector<json> releases = orderedReleases(array(sys, "version") ? *array(sys, "version") : json::array());
    // LATEST is removed for downloads only, and the block runs only if one was removed. With
    // LATEST and V1.1.0 listed, a download then takes V1.1.0 without `--release`.
    if (flow == Flow::Download && std::erase_if(releases, [](const json& v) { return field(v, "name") == kLatest; })) {
        // Offered, but built from source only: say so rather than that there is none.
        const std::string buildOnly = " is build only: build it with \"tarnwick-cli build\" instead";
        const std::string where = pathOf({pn, cn, bn, sn});
        if (choices.release && kRelease.matches(kLatest, *choices.release))
            return Error("release " + quoted(*choices.release) + " in " + where + buildOnly +
                         (releases.empty() ? "; no other release is offered"
                                           : ", or download another; " + validNames(kRelease, releases)));
        if (releases.empty())
            return Error("no release to download in " + where + ": its only release, \"LATEST\"," + buildOnly);
    }
    // A direct flash passes no name, so a release choice is ignored there and the first entry
    // stands in for all.
    auto release = pick(kRelease, releases, direct ? std::nullopt : choices.release, direct, pathOf({pn, cn, bn, sn}));
    if (!release) return release.error();
    const json& ver = release.value();
    const std::string rn = bareRelease(releaseLabel(field(ver, "name")));

    // A release without an "image" member gives an empty list, which `pick` reports as no RAM size
    // offered.
    const json* image = member(ver, "image");
    auto ram = pick(kRam, entriesOf(image ? array(*image, "ramSize") : nullptr), direct ? std::nullopt : choices.ram,
                    direct, pathOf({pn, cn, bn, sn, rn}));
    if (!ram) return ram.error();
    // Kept in the catalogue's spelling, because the manifest search below compares it exactly;
    // only the product's copy is lower-cased.
    const std::string mn = field(ram.value(), "name");

    // Builds do not ask for the storage type; the window chooses the first.
    auto storage = pick(kStorage, entriesOf(array(ram.value(), "storage")), choices.storage, flow == Flow::Build,
                        pathOf({pn, cn, bn, sn, rn, mn}));
    if (!storage) return storage.error();
    const json& st = storage.value();

    // Manifests are listed under "bsp", apart from the images, and are found by RAM size. The
    // first match counts; without one this stays empty and is reported further down.
    std::string manifest;
    if (const json* bsp = member(ver, "bsp"))
        for (const json& b : entriesOf(array(*bsp, "ramSize")))
            if (field(b, "name") == mn) {
                manifest = field(b, "manifestXML");
                break;
            }

    ChosenProduct out;
    ProductInfo& p = out.product;
    p.Platform = pn;
    p.ChipSetName = cn;
    p.BoardName = bn;
    p.SystemVersion = sn;
    p.DistroVersion = direct ? "all" : rn;
    p.RAMSize = direct ? "all" : lower(mn);
    p.StorageType = lower(field(st, "type"));
    // Holds the types offered for this RAM size, not just the chosen one.
    for (const json& e : entriesOf(array(ram.value(), "storage"))) p.StorageTypeList.push_back(lower(field(e, "type")));
    p.Workspace = direct ? "" : base;
    p.FlashDir = direct ? base : "";
    // Builds and direct flashes leave both addresses unset, as they download no prebuilt image.
    if (flow == Flow::Download) {
        p.DownloadURL = field(st, "image");
        p.ChecksumURL = field(st, "imageMD5");
    }
    p.SbomURL = field(st, "sbom");
    p.ReleaseURL = field(st, "release");
    if (direct) {
        // A direct flash serves every release: the manifest's third "_" part is "all".
        std::vector<std::string> parts;
        // Splits at each "_": "a_b_V1.1.0_2GB" gives four parts and is joined again as
        // "a_b_all_2GB". The last part has no "_" after it and ends the loop.
        for (size_t start = 0;;) {
            size_t cut = manifest.find('_', start);
            parts.push_back(manifest.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        if (parts.size() > 2) parts[2] = "all";
        // A manifest name with fewer than three parts has no release part to replace and is used
        // unchanged.
        p.ManifestXML = parts.size() > 2 ? joined(parts, "_") : manifest;
    } else {
        p.ManifestXML = manifest;
    }
    // The branch and the token flag come from the system entry, so its releases share them.
    p.BranchName = field(sys, "branch");
    const json* token = member(sys, "azureToken");
    out.tokenRequired = token && token->is_boolean() && token->get<bool>();
    // The system counts as Yocto if the word stands anywhere in its name, in any letter case.
    out.yocto = lower(sn).find("yocto") != std::string::npos;

    const std::string where = pathOf({pn, cn, bn, sn, rn, mn});
    // Needed in all three flows, unlike the image address, which only a download requires.
    if (manifest.empty()) return Error("the catalogue names no build manifest for " + where);
    if (p.BranchName.empty()) return Error("the catalogue names no branch for " + pathOf({pn, cn, bn, sn}));
    if (flow == Flow::Download && p.DownloadURL.empty())
        return Error("the catalogue offers no image to download for " + where + " / " + field(st, "type"));

    // Comes last because the folder names are built from the product fields set above, with the
    // release stripped and the RAM size in lower case.
    p.BuildFolder = flow == Flow::Download ? downloadFolderName(p)
                    : flow == Flow::Build  ? buildFolderName(p)
                                           : directFlashFolderName(p);
    return out;
}

// An ordered_json keeps members in the order they are added, so names come before their nested
// lists in the output. Locked entries are listed with what lies beneath them, and a catalogue that
// is not an object gives an empty platform list.
nlohmann::ordered_json catalogueTree(const json& catalogue) {
    using oj = nlohmann::ordered_json;
    auto named = [](const json& e, bool lockable) {
        oj o;
        o["name"] = field(e, "name");
        if (lockable) o["locked"] = locked(e);
        return o;
    };
    oj tree;
    tree["locked"] = locked(catalogue);
    tree["platforms"] = oj::array();
    for (const json& p : entriesOf(array(catalogue, "platform"))) {
        oj po = named(p, true);
        po["chipsets"] = oj::array();
        for (const json& c : entriesOf(array(p, "chipset"))) {
            oj co = named(c, true);
            co["boards"] = oj::array();
            for (const json& b : entriesOf(array(c, "product"))) {
                oj bo = named(b, true);
                bo["systems"] = oj::array();
                for (const json& s : entriesOf(array(b, "osDistro"))) {
                    oj so = named(s, true);
                    so["releases"] = oj::array();
                    for (const json& v : orderedReleases(array(s, "version") ? *array(s, "version") : json::array())) {
                        oj vo;
                        // Both forms are given: `name` is the bare "V1.1.0" and `label` the
                        // decorated "V1.1.0 (BETA)". For LATEST they are the same.
                        const std::string label = releaseLabel(field(v, "name"));
                        vo["name"] = bareRelease(label);
                        vo["label"] = label;
                        // The moving latest release is built, never downloaded.
                        vo["download"] = label != kLatest;
                        vo["ram"] = oj::array();
                        // A release without images stays in the listing with an empty RAM list.
                        const json* image = member(v, "image");
                        for (const json& r : entriesOf(image ? array(*image, "ramSize") : nullptr)) {
                            oj ro;
                            ro["name"] = field(r, "name");
                            ro["storage"] = oj::array();
                            for (const json& t : entriesOf(array(r, "storage")))
                                ro["storage"].push_back(field(t, "type"));
                            vo["ram"].push_back(ro);
                        }
                        so["releases"].push_back(vo);
                    }
                    bo["systems"].push_back(so);
                }
                co["boards"].push_back(bo);
            }
            po["chipsets"].push_back(co);
        }
        tree["platforms"].push_back(po);
    }
    return tree;
}

// Expects a tree made by `catalogueTree`: the nested lists are read by key without checking that
// they exist.
std::string catalogueText(const nlohmann::ordered_json& tree) {
    std::string out;
    // Two spaces per level, so a system at depth 3 is indented by 6. Releases and RAM sizes,
    // written below without this helper, continue with 8 and 10.
    auto line = [&](int depth, const nlohmann::ordered_json& o, const std::string& extra = "") {
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + o.value("name", std::string());
        if (o.value("locked", false)) out += " (locked)";
        out += extra + "\n";
    };
    if (tree.value("locked", false)) out += "(the whole catalogue is locked)\n";
    for (const auto& p : tree["platforms"]) {
        line(0, p);
        for (const auto& c : p["chipsets"]) {
            line(1, c);
            for (const auto& b : c["boards"]) {
                line(2, b);
                for (const auto& s : b["systems"]) {
                    line(3, s);
                    for (const auto& v : s["releases"]) {
                        out += std::string(8, ' ') + v["label"].get<std::string>();
                        // The mark appears where `chooseProduct` would refuse a download, that is,
                        // on LATEST.
                        if (!v.value("download", true)) out += " (build only)";
                        out += "\n";
                        for (const auto& r : v["ram"]) {
                            std::vector<std::string> types;
                            for (const auto& t : r["storage"]) types.push_back(t.get<std::string>());
                            // One line per RAM size with its storage types, such as "2GB: eMMC,
                            // SD".
                            out +=
                                std::string(10, ' ') + r["name"].get<std::string>() + ": " + joined(types, ", ") + "\n";
                        }
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace tarnwick::cli
