#pragma once

#include "Command.h"
#include "HostSession.h"
#include "IMessage.h"
#include "JobLookup.h"
#include "SecretText.h"

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// "scheduler.getjoblist" failed: the text says why, where the host can
// tell (ListFailure). A command that can do without the list may go on.
class JobListFailed : public CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// The plug-in answered a request with failure; the text is the reply's
// errormsg.
class RequestRefused : public CommandFailed {
public:
    RequestRefused(const std::string& what, bool wrongPassword);
    // Refused for the password, before the command was served.
    bool WrongPassword() const { return wrongPassword; }

private:
    bool wrongPassword;
};

// Prepares the data folder for a client command (PrepareDataFolder) and,
// when it was made just now, says so on stderr in one line naming it, so
// that a misspelt --data is seen. Returns the folder; throws as
// PrepareDataFolder does.
std::wstring PrepareClientDataFolder(const std::optional<std::wstring>& dataFolder);

// A client command's way to the plug-in: the data folder, prepared at once,
// and a HostSession, loaded when the first request is sent, so that what a
// command checks before it needs the plug-in is refused without loading it.
//
// A person gets one line for a failed command. What the plug-in logs while
// it serves a request (a refused create logs the whole request) is not
// written: a reply says what the person needs to know, and a request the
// plug-in gave no reply to fails with the plug-in's last log line as its
// reason. Lines logged outside a request go to standard error.
class ClientSession {
public:
    // Prepares the data folder (PrepareClientDataFolder); throws as that does.
    explicit ClientSession(const std::optional<std::wstring>& dataFolder);

    const std::wstring& Folder() const { return folder; }

    // The reply to one request; throws RequestRefused when it reports
    // failure, CommandFailed when none came.
    std::shared_ptr<IMessage> Send(const std::wstring& command, boost::property_tree::wptree payload,
                                   const std::optional<SecretText>& password = std::nullopt);

    // The jobs "scheduler.getjoblist" lists, each with the time of day its
    // record stores: the listed UTC time can read back as another time of
    // day on the day of a clock change. Throws JobListFailed when the
    // plug-in does not list them.
    std::vector<ListedJob> ListJobs();

private:
    class RequestLog;

    std::wstring folder;
    std::shared_ptr<RequestLog> requestLog;
    std::optional<HostSession> session;
};

}  // namespace Halvex::Host
