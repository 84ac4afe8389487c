#include "ClientSession.h"

#include "Command.h"
#include "DataSetup.h"
#include "Message.h"
#include "StringUtilities.h"

#include <utility>

namespace Halvex::Host {

ClientSession::ClientSession(const std::optional<std::wstring>& dataFolder) : folder(PrepareDataFolder(dataFolder)) {}

std::shared_ptr<IMessage> ClientSession::Send(const std::wstring& command, boost::property_tree::wptree payload,
                                              const std::optional<SecretText>& password)
{
    if (!session) {
        session.emplace();
    }
    boost::property_tree::wptree tree;
    tree.put(L"command", command);
    if (password) {
        tree.put(L"auth.password", password->Text());
    }
    tree.put_child(L"payload", std::move(payload));
    // The message copies the tree: the tree's password is wiped at once,
    // the message's once the request is served (HostSession).
    auto request = std::make_shared<Utilities::Message>(tree);
    WipeRequestSecrets(tree);
    std::shared_ptr<IMessage> reply;
    session->Request(request, [&reply](std::shared_ptr<IMessage> answer) { reply = std::move(answer); });
    if (!reply) {
        throw CommandFailed("the scheduler plug-in gave no reply");
    }
    if (reply->GetValue(L"success") != L"true") {
        const std::wstring reason = reply->GetValue(L"payload.errormsg");
        throw CommandFailed(
            Utilities::StringUtilities::ToUtf8(reason.empty() ? L"the scheduler plug-in refused the request" : reason));
    }
    return reply;
}

std::vector<ListedJob> ClientSession::ListJobs()
{
    return ListedJobsOf(*Send(L"scheduler.getjoblist", boost::property_tree::wptree()));
}

}  // namespace Halvex::Host
