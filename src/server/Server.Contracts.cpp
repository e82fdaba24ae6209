/*
 * Holds the service contracts that server modules look up by model name. Registration checks a
 * contract, fills in a missing route name and stores it under its interface name; lookup returns
 * copies. Reads and changes of the table take the same mutex.
 */
#include "server/Server.Contracts.h"

#include <algorithm>
#include <mutex>

#include "platform/os/Os.Text.h"

namespace {

// The process-wide contract table. Written during module initialisation and by tests, read when a
// server module starts; the lock keeps a registration from racing a start.
struct TContractTable {
    std::mutex Lock;
    std::vector<TServiceContract> Contracts;
};

TContractTable& Table() {
    // Built on first use, so registrations during static initialisation find it ready whatever
    // order the files run in.
    static TContractTable table;
    return table;
}

} // namespace

std::string RouteNameOf(std::string_view interfaceName) {
    // "IOrders" gives "Orders", while a lone "I" stays, so the route name does not become empty.
    if (interfaceName.size() > 1 && interfaceName.front() == 'I') interfaceName.remove_prefix(1);
    return std::string(interfaceName);
}

void RegisterServiceContract(TServiceContract contract) {
    // The checks come before the table is touched, so a refused contract leaves an earlier one of
    // the same name in place.
    if (!contract.Create)
        throw Exception("Service contract " + contract.InterfaceName + " has no implementation class");
    for (const auto& operation : contract.Operations) {
        if (!operation.Invoke)
            throw Exception("Operation " + contract.InterfaceName + "." + operation.Name + " has no invoker");
        if (operation.Method != "POST" && operation.Method != "GET")
            throw Exception("Operation " + contract.InterfaceName + "." + operation.Name +
                            " has the unsupported method " + operation.Method);
    }
    if (contract.RouteName.empty()) contract.RouteName = RouteNameOf(contract.InterfaceName);
    auto& table = Table();
    std::lock_guard guard(table.Lock);
    auto same = std::find_if(table.Contracts.begin(), table.Contracts.end(), [&](const TServiceContract& c) {
        return c.InterfaceName == contract.InterfaceName;
    });
    // Replacing in place keeps the contract's position, and with it the order in which lookups
    // return contracts.
    if (same != table.Contracts.end())
        *same = std::move(contract);
    else
        table.Contracts.push_back(std::move(contract));
}

std::vector<TServiceContract> ServiceContractsOfModel(std::string_view modelName) {
    auto& table = Table();
    std::lock_guard guard(table.Lock);
    std::vector<TServiceContract> result;
    for (const auto& contract : table.Contracts) {
        // A contract that names no model belongs to the model "Default".
        std::string_view model =
            contract.ModelName.empty() ? std::string_view("Default") : contract.ModelName;
        // Copied under the lock, so a later registration or removal does not change a result
        // already returned.
        if (SameText(model, modelName)) result.push_back(contract);
    }
    return result;
}

void UnregisterServiceContract(std::string_view interfaceName) {
    auto& table = Table();
    std::lock_guard guard(table.Lock);
    std::erase_if(table.Contracts,
                  [&](const TServiceContract& c) { return c.InterfaceName == interfaceName; });
}
