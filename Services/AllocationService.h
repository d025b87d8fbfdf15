#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Requests.h"
#include "Store.h"

namespace ds::services {

// Where clients reach the relay of the instance that serves an allocation.
struct RelayAddress {
    std::string host;
    int port = 0;
    std::string instance;  // identifies the serving process among those sharing a store
    bool secure = false;   // behind a TLS front: clients open wss
};

// Relay allocations in a Store. The host's allocation and each joiner's have their own identifier
// and key; a joiner's names the host allocation it meets. An allocation lives for the allocation
// timeout until the relay binds it.
class AllocationService {
  public:
    AllocationService(Store& store, RelayAddress self, std::string region, Millis allocationTimeout);

    nlohmann::json Create(const std::string& caller, const CreateAllocationRequest& request);
    nlohmann::json JoinCode(const std::string& caller, const std::string& allocationId);
    nlohmann::json Join(const std::string& caller, const JoinAllocationRequest& request);

    static std::string Key(const std::string& allocationId) { return "alloc:" + allocationId; }
    static std::string JoinCodeKey(const std::string& code) { return "joincode:" + code; }

  private:
    Store& store_;
    RelayAddress self_;
    std::string region_;
    Millis timeout_;
};

}  // namespace ds::services
