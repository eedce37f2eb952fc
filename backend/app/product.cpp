#include "app/product.h"

namespace tarnwick {
namespace {

using nlohmann::json;

using TextField = std::string ProductInfo::*;

struct TextKey {
    const char* key;
    TextField field;
};

// The text keys in field order; `storageTypeList` and `modular` are handled apart.
constexpr TextKey kTextKeysBeforeList[] = {
    {"platform", &ProductInfo::Platform},           {"chipSetName", &ProductInfo::ChipSetName},
    {"boardName", &ProductInfo::BoardName},         {"systemVersion", &ProductInfo::SystemVersion},
    {"distroVersion", &ProductInfo::DistroVersion}, {"RAMSize", &ProductInfo::RAMSize},
    {"storageType", &ProductInfo::StorageType},
};
constexpr TextKey kTextKeysAfterList[] = {
    {"workspace", &ProductInfo::Workspace},     {"flashDir", &ProductInfo::FlashDir},
    {"downloadURL", &ProductInfo::DownloadURL}, {"checksumURL", &ProductInfo::ChecksumURL},
    {"sbomURL", &ProductInfo::SbomURL},         {"releaseURL", &ProductInfo::ReleaseURL},
    {"manifestXML", &ProductInfo::ManifestXML}, {"branchName", &ProductInfo::BranchName},
    {"buildFolder", &ProductInfo::BuildFolder}, {"yoctoDownloadsPath", &ProductInfo::YoctoDownloadsPath},
};

Status readText(const json& doc, const TextKey& k, ProductInfo& out) {
    auto it = doc.find(k.key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("key ") + k.key + ": expected text, got " + it->type_name());
    out.*k.field = it->get<std::string>();
    return {};
}

}  // namespace

Result<ProductInfo> productInfoFromJson(const json& doc) {
    ProductInfo p;
    if (doc.is_null()) return p;
    if (!doc.is_object()) return Error(std::string("expected product object, got ") + doc.type_name());
    for (const auto& k : kTextKeysBeforeList)
        if (Status s = readText(doc, k, p); !s) return s.error();
    if (auto it = doc.find("storageTypeList"); it != doc.end() && !it->is_null()) {
        if (!it->is_array())
            return Error(std::string("key storageTypeList: expected list of text, got ") + it->type_name());
        for (const auto& item : *it) {
            if (item.is_null()) p.StorageTypeList.emplace_back();
            else if (item.is_string()) p.StorageTypeList.push_back(item.get<std::string>());
            else
                return Error(std::string("key storageTypeList: expected list of text, got an item of ") +
                             item.type_name());
        }
    }
    for (const auto& k : kTextKeysAfterList)
        if (Status s = readText(doc, k, p); !s) return s.error();
    if (auto it = doc.find("modular"); it != doc.end() && !it->is_null()) {
        if (!it->is_boolean()) return Error(std::string("key modular: expected boolean, got ") + it->type_name());
        p.Modular = it->get<bool>();
    }
    return p;
}

nlohmann::ordered_json productInfoToJson(const ProductInfo& p) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& k : kTextKeysBeforeList) o[k.key] = p.*k.field;
    o["storageTypeList"] = p.StorageTypeList;
    for (const auto& k : kTextKeysAfterList) o[k.key] = p.*k.field;
    o["modular"] = p.Modular;
    return o;
}

}  // namespace tarnwick
