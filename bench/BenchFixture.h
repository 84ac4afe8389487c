#pragma once

#include "IMessageBusConnectorBasePlugin.h"
#include "Message.h"
#include "MessageBus.h"

#include <memory>
#include <string>

namespace Halvex::Bench {

// A data folder under /tmp with `jobs` weekly jobs, each with a profile file
// of its own, removed again on destruction.
class JobFolder {
public:
    explicit JobFolder(int jobs);
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};

// The real plug-in, loaded with dlopen as the host loads it, on a bus of
// its own. Serves one request at a time and keeps its last reply.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& dataFolder);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Sends the request and returns the reply (null if none came).
    std::shared_ptr<IMessage> Request(const std::wstring& json);
    // Change events seen so far.
    long Events() const { return events; }

private:
    void* library = nullptr;
    std::shared_ptr<Halvex::Utilities::MessageBus> bus;
    std::shared_ptr<Halvex::Utilities::IMessageBusConnectorBasePlugin> plugin;
    long events = 0;
};

}  // namespace Halvex::Bench
