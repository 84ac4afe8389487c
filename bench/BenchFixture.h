#pragma once

#include "IMessageBusConnectorBasePlugin.h"
#include "Message.h"
#include "MessageBus.h"

#include <memory>
#include <string>

namespace Halvex::Bench {

// Whether the jobs of a bench folder each name a profile file of their own
// or all name one shared file.
enum class ProfileFiles { OnePerJob, Shared };

// A data folder under /tmp with `jobs` weekly jobs (Monday and Friday at
// 08:30), removed again on destruction.
class JobFolder {
public:
    explicit JobFolder(int jobs, ProfileFiles profiles = ProfileFiles::OnePerJob);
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
