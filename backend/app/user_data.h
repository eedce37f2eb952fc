/*
 * Keeps its state in files and not in members, so a stored answer is read anew on each call and
 * survives a restart. The one member refers to the application context, which must outlive the
 * service.
 */
#pragma once
// The user-data files (working-directory memory, licence acceptance) and the
// folder dialogs.
#include <string>

#include "app/context.h"
#include "utilities/result.h"

namespace tarnwick {

class UserDataService {
public:
    explicit UserDataService(const AppContext& ctx) : ctx_(ctx) {}

    // ---- operations
    std::string GetWorkingDirectory() const;
    Status WriteWorkingDirectory(const std::string& dir) const;
    bool ValidateWorkingDirectory(const std::string& dir) const;
    std::string OpenWindowFolderDialog(const std::string& ignored) const;
    std::string OpenFolderDialog(const std::string& ignored) const;
    std::string GetEULAContent() const;
    bool CheckEULAAccepted() const;
    Status AcceptEULA() const;

private:
    const AppContext& ctx_;
};

}  // namespace tarnwick
