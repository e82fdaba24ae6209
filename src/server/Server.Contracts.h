#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/os/Os.Exception.h"
#include "server/Server.OperationDoc.h"

// Service contracts and their registration with the service host.
//
// A service is an abstract class (the contract) whose operations are public member functions taking
// only strings and returning a string, a JSON object or nothing, plus one implementation class. C++
// has no attributes, so each service states its routes in a registration table, once, before any
// server module starts:
//
//     // Auth.Service.h
//     class IAuthService {
//     public:
//         virtual ~IAuthService() = default;
//         virtual std::string Login(const std::string& username, const std::string& password,
//                                   const std::string& clientVersion) = 0;
//         virtual std::shared_ptr<TJSONObject> VerifyVersion(const std::string& clientVersion) = 0;
//     };
//
//     // Auth.ServiceImpl.h
//     class TAuthService : public TInterfacedObject, public IAuthService { ... };
//
//     // Auth.ServiceOperations.cpp
//     void RegisterAuthService(TAuthServiceSettings settings) {
//         auto shared = std::make_shared<const TAuthServiceSettings>(std::move(settings));
//         RegisterServiceContract<IAuthService, TAuthService>(
//             "IAuthService", AUTH_MODEL,
//             {ServiceOperation("Login", &IAuthService::Login, {"username", "password", "clientVersion"},
//                               "POST"),
//              ServiceOperation("VerifyVersion", &IAuthService::VerifyVersion, {"clientVersion"})},
//             [shared] { return std::make_shared<TAuthService>(shared); });
//     }
//
// The route name is the interface name without its leading "I" ("AuthService"); operations keep the
// order of the table, which should be the order of declaration; the parameter names are the names
// that request bodies use, in the order of the member function's parameters. The method defaults to
// POST.
//
// Registering from a static initialiser works only if the linker keeps that object file: the layers
// are static libraries, so call the registration function from code that is linked anyway (the
// start-up, which hands the services their settings), or reference a symbol of that file from it.
// Registering the same interface name again replaces the earlier entry: a server module started
// afterwards serves the new one, one already started keeps what it took.
//
// Per request the host creates a new implementation object with the contract's factory (the
// implementation class's default constructor, or the factory given at registration, which may hand
// the object its settings), hands it the request's operation context, calls its AfterConstruction
// step, calls the one operation, calls BeforeDestruction and releases the object. An
// implementation may throw any Exception (EHttpException and EHttpUnauthorized choose the answer's
// status, see Server.Errors.h) from its constructor, from AfterConstruction and from an operation.
// It reaches its request, its response and the request's managed objects through OperationContext()
// (Server.OperationContext.h).

// The JSON object an operation answers. An operation returns it in a std::shared_ptr; the host adds
// it to the request's managed objects and writes it with its members in insertion order. A null
// pointer answers 404 "EntityNotFound".
using TJSONObject = boost::json::object;

class TOperationContext;

// The base of every implementation class: the two lifecycle steps around one request, and the
// request's operation context.
class TInterfacedObject {
public:
    virtual ~TInterfacedObject() = default;
    // Runs right after construction and after the host has set the operation context, before the
    // operation.
    virtual void AfterConstruction() {}
    // Runs right before the host releases the object, also when the operation failed.
    virtual void BeforeDestruction() {}
    // Set by the host right after construction: the context of the request the object serves,
    // which outlives the object.
    void SetOperationContext(TOperationContext& context) { FOperationContext = &context; }

protected:
    // The context of the request the object serves; null in the constructor and for an object the
    // host did not make.
    TOperationContext* OperationContext() const { return FOperationContext; }

private:
    TOperationContext* FOperationContext = nullptr;
};

// What an operation answers.
enum class TServiceResultKind { String, Object, None };

// The value an operation produced, in the form the host writes.
struct TServiceResult {
    TServiceResultKind Kind = TServiceResultKind::None;
    std::string Text;                    // Kind String
    std::shared_ptr<TJSONObject> Object; // Kind Object; may be null
};

using TServiceArguments = std::vector<std::string>;

// One operation as the host sees it. Invoke calls the operation on an object made by the contract's
// factory, with one argument per parameter in declaration order.
struct TServiceOperation {
    std::string Name;   // "Login"
    std::string Method; // "POST" or "GET"
    std::vector<std::string> Parameters;
    TServiceResultKind ResultKind = TServiceResultKind::None;
    std::function<TServiceResult(TInterfacedObject&, const TServiceArguments&)> Invoke;
    // Optional: runs with the bound arguments and the request's operation context before the
    // implementation object is made, and may refuse the call by raising (an EHttpException chooses
    // the answer). A refusal made here costs no service object and so no database connection.
    std::function<void(const TServiceArguments&, TOperationContext&)> Admit;
    // Whether the operation may wait on another process (a database, Argon2id slots): true, the
    // default, runs it on a worker thread and counts it against the server's bulkhead. An
    // operation that never does says false: it runs on the I/O thread that read the request, its
    // database modules do not connect (Common.NoWait.h), and the bulkhead does not hold it back.
    bool MayBlock = true;
    // Optional: what the API documents say of it.
    TOperationDoc Doc;
};

// One contract bound to its implementation class.
struct TServiceContract {
    std::string InterfaceName; // "IAuthService"
    std::string RouteName;     // "AuthService"
    std::string ModelName;     // "Auth"
    std::vector<TServiceOperation> Operations;
    std::function<std::shared_ptr<TInterfacedObject>()> Create; // a new implementation object
};

// The route name of an interface name: without its leading "I"; a one-character name keeps it.
std::string RouteNameOf(std::string_view interfaceName);

// Adds a contract to the process-wide table, replacing one of the same interface name. Raises
// Exception for a contract without factory, an operation without invoker, or an unknown method.
void RegisterServiceContract(TServiceContract contract);

// The registered contracts of a model (names compared without regard to case), in registration
// order. A server module takes this snapshot once, when it starts.
std::vector<TServiceContract> ServiceContractsOfModel(std::string_view modelName);

// Removes a contract from the table (tests that register contracts of their own).
void UnregisterServiceContract(std::string_view interfaceName);

// An operation of the contract C before it is bound to an implementation class.
template <class C> struct TServiceOperationDecl {
    std::string Name;
    std::string Method;
    std::vector<std::string> Parameters;
    TServiceResultKind ResultKind;
    std::size_t Arity;
    std::function<TServiceResult(C&, const TServiceArguments&)> Invoke;
    // see TServiceOperation::Admit
    std::function<void(const TServiceArguments&, TOperationContext&)> Admit = {};
    bool MayBlock = true;   // see TServiceOperation::MayBlock
    TOperationDoc Doc = {}; // see TServiceOperation::Doc
};

namespace ServiceDetail {
template <class T>
constexpr bool IsStringParameter =
    std::is_same_v<std::remove_cvref_t<T>, std::string> && !std::is_rvalue_reference_v<T> &&
    (!std::is_lvalue_reference_v<T> || std::is_const_v<std::remove_reference_t<T>>);

template <class R> constexpr TServiceResultKind ResultKindOf() {
    if constexpr (std::is_void_v<R>)
        return TServiceResultKind::None;
    else if constexpr (std::is_same_v<R, std::string>)
        return TServiceResultKind::String;
    else {
        static_assert(std::is_same_v<R, std::shared_ptr<TJSONObject>>,
                      "an operation returns std::string, std::shared_ptr<TJSONObject> or void");
        return TServiceResultKind::Object;
    }
}

template <class C, class R, class... A, std::size_t... I>
TServiceResult Call(R (C::*fn)(A...), C& object, const TServiceArguments& args, std::index_sequence<I...>) {
    TServiceResult result;
    result.Kind = ResultKindOf<R>();
    if constexpr (std::is_void_v<R>)
        (object.*fn)(args[I]...);
    else if constexpr (std::is_same_v<R, std::string>)
        result.Text = (object.*fn)(args[I]...);
    else
        result.Object = (object.*fn)(args[I]...);
    return result;
}
} // namespace ServiceDetail

// Declares one operation: its name, the contract's member function, the parameter names in the
// function's order, and the HTTP method ("POST" unless "GET" is given).
template <class C, class R, class... A>
TServiceOperationDecl<C> ServiceOperation(std::string name, R (C::*fn)(A...),
                                          std::vector<std::string> parameters, std::string method = "POST") {
    static_assert((ServiceDetail::IsStringParameter<A> && ...),
                  "operation parameters are std::string or const std::string&");
    return {std::move(name),
            std::move(method),
            std::move(parameters),
            ServiceDetail::ResultKindOf<R>(),
            sizeof...(A),
            [fn](C& object, const TServiceArguments& args) {
                return ServiceDetail::Call(fn, object, args, std::index_sequence_for<A...>{});
            }};
}

// Registers the contract C with the implementation class T (derived from C and TInterfacedObject)
// under interfaceName and modelName; the factory makes the object of each request, and may hand it
// what it captured (the service's settings). Raises Exception when an operation's parameter names
// do not match its function's parameter count, or without a factory.
template <class C, class T>
void RegisterServiceContract(std::string interfaceName, std::string modelName,
                             std::vector<TServiceOperationDecl<C>> operations,
                             std::function<std::shared_ptr<T>()> factory) {
    static_assert(std::is_base_of_v<C, T> && std::is_base_of_v<TInterfacedObject, T>,
                  "the implementation class derives from its contract and from TInterfacedObject");
    TServiceContract contract;
    contract.RouteName = RouteNameOf(interfaceName);
    contract.InterfaceName = std::move(interfaceName);
    contract.ModelName = std::move(modelName);
    if (factory)
        contract.Create = [factory = std::move(factory)] {
            return std::static_pointer_cast<TInterfacedObject>(factory());
        };
    for (auto& decl : operations) {
        if (decl.Parameters.size() != decl.Arity)
            throw Exception(contract.InterfaceName + "." + decl.Name + " declares " +
                            std::to_string(decl.Parameters.size()) + " parameter names for " +
                            std::to_string(decl.Arity) + " parameters");
        contract.Operations.push_back(
            {std::move(decl.Name), std::move(decl.Method), std::move(decl.Parameters), decl.ResultKind,
             [invoke = std::move(decl.Invoke)](TInterfacedObject& object, const TServiceArguments& args) {
                 return invoke(static_cast<C&>(static_cast<T&>(object)), args);
             },
             std::move(decl.Admit), decl.MayBlock, std::move(decl.Doc)});
    }
    RegisterServiceContract(std::move(contract));
}

// The same for an implementation class whose objects need nothing: each is default-constructed.
template <class C, class T>
void RegisterServiceContract(std::string interfaceName, std::string modelName,
                             std::vector<TServiceOperationDecl<C>> operations) {
    static_assert(std::is_default_constructible_v<T>, "the implementation class is default-constructible");
    RegisterServiceContract<C, T>(std::move(interfaceName), std::move(modelName), std::move(operations),
                                  [] { return std::make_shared<T>(); });
}
