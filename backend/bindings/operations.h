#pragma once
#include <string_view>
#include <vector>

#include "bindings/binding.h"

namespace tarnwick::bindings {

// Every operation the page can call, by name.
const std::vector<Operation>& operationTable();
const Operation* findOperation(std::string_view name);
// Runs one page call; an unknown name, bad arguments or an escaped exception
// become an error text, never a crash.
Result<json> dispatch(App& app, std::string_view name, const json& args);

}  // namespace tarnwick::bindings
