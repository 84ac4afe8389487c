/*
 * Tracks connections by weak reference, so the list keeps none alive and expired entries have to
 * be dropped. New entries go to the back, which lets MakeRoom meet the oldest first. MakeRoom only
 * frees a place; the caller adds the new connection afterwards.
 */
#include "UiConnections.h"

#include <vector>

namespace Halvex::Host {

UiConnections::UiConnections(std::size_t limit_) : limit(limit_) {}

bool UiConnections::MakeRoom()
{
    open.remove_if([](const std::weak_ptr<IUiConnection>& weak) { return weak.expired(); });
    if (open.size() < limit) {
        return true;
    }
    for (auto it = open.begin(); it != open.end(); ++it) {
        const auto connection = it->lock();
        if (connection && !connection->Trusted()) {
            // Erased before Close, which may lead to Remove and invalidate the iterator; the local
            // shared pointer keeps the connection alive meanwhile.
            open.erase(it);
            connection->Close();
            return true;
        }
    }
    return false;
}

void UiConnections::Add(const std::shared_ptr<IUiConnection>& connection)
{
    open.push_back(connection);
}

void UiConnections::Remove(const IUiConnection* connection)
{
    // A connection calling from its destructor can no longer be locked, so its entry goes as
    // expired, not by the pointer match.
    open.remove_if([connection](const std::weak_ptr<IUiConnection>& weak) {
        const auto held = weak.lock();
        return !held || held.get() == connection;
    });
}

void UiConnections::Broadcast(const std::shared_ptr<const std::string>& eventJson)
{
    // Delivering may close a connection, which then removes itself.
    std::vector<std::shared_ptr<IUiConnection>> receivers;
    for (const auto& weak : open) {
        if (auto connection = weak.lock()) {
            receivers.push_back(std::move(connection));
        }
    }
    for (const auto& connection : receivers) {
        connection->Deliver(eventJson);
    }
}

void UiConnections::CloseAll()
{
    std::vector<std::shared_ptr<IUiConnection>> closing;
    for (const auto& weak : open) {
        if (auto connection = weak.lock()) {
            closing.push_back(std::move(connection));
        }
    }
    open.clear();
    for (const auto& connection : closing) {
        connection->Close();
    }
}

}  // namespace Halvex::Host
