#pragma once
#include <string_view>
#include <vector>

#include "bindings/binding.h"

namespace tarnwick::bindings {

// Every operation the page can call, by name.
const std::vector<Operation>& operationTable();
// Checks a table's entries: every name at most once, every secret position
// inside its entry's parameter list and on a text parameter.
Result<std::vector<Operation>> makeOperationTable(std::vector<Operation> entries);
// What the page learns of the table: for each name its parameter types and
// its secret argument positions, {"Name": {"params": [...], "secrets": [...]}}.
json describeOperations(const std::vector<Operation>& table);
const Operation* findOperation(std::string_view name);
// Runs one page call; an unknown name, bad arguments or an escaped exception
// become an error text, never a crash.
Result<json> dispatch(App& app, std::string_view name, const json& args);

}  // namespace tarnwick::bindings
