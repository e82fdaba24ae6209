/*
 * Registers a small interface under several models and reads the contracts back by model name. The
 * registry is shared by the whole process, so an entry made in one test stays until it is
 * unregistered or replaced; the models used here are therefore the tests' own, apart from the
 * default one. The path runs from the declaration of a method, through registration, to creating
 * the object and invoking the operation with text parameters.
 */
#include "server/Server.Contracts.h"

#include <gtest/gtest.h>

namespace {

class ISample {
public:
    virtual ~ISample() = default;
    virtual std::string Two(const std::string& a, const std::string& b) = 0;
};

class TSample : public TInterfacedObject, public ISample {
public:
    // Joining the two texts makes the result depend on their order, so "xy" below also shows that
    // the arguments arrive in the order given.
    std::string Two(const std::string& a, const std::string& b) override { return a + b; }
};

// Returns the names in the registry's order, which the comparisons below check as well.
std::vector<std::string> Interfaces(std::string_view model) {
    std::vector<std::string> names;
    for (const auto& contract : ServiceContractsOfModel(model))
        names.push_back(contract.InterfaceName);
    return names;
}

TEST(Contracts, RouteNameDropsTheLeadingI) {
    EXPECT_EQ(RouteNameOf("IAuthService"), "AuthService");
    EXPECT_EQ(RouteNameOf("IApiService"), "ApiService");
    // A lone "I" is kept, as dropping it would leave an empty route name.
    EXPECT_EQ(RouteNameOf("I"), "I");
    EXPECT_EQ(RouteNameOf("Sample"), "Sample");
}

TEST(Contracts, ModelsAreComparedIgnoringCaseAndRegistrationReplaces) {
    auto two = [] { return std::vector{ServiceOperation("Two", &ISample::Two, {"a", "b"})}; };
    // The fourth call repeats ISampleA and replaces the first entry instead of adding one, so
    // "sample" lists two contracts. ISampleC has an empty model and is found under "default".
    RegisterServiceContract<ISample, TSample>("ISampleA", "Sample", two());
    RegisterServiceContract<ISample, TSample>("ISampleB", "SAMPLE", two());
    RegisterServiceContract<ISample, TSample>("ISampleC", "", two());
    RegisterServiceContract<ISample, TSample>("ISampleA", "sample", two());
    EXPECT_EQ(Interfaces("sample"), (std::vector<std::string>{"ISampleA", "ISampleB"}));
    EXPECT_EQ(Interfaces("default"), std::vector<std::string>{"ISampleC"});

    // Takes a copy of the contract, which does not depend on the returned list.
    auto contract = ServiceContractsOfModel("Sample").front();
    EXPECT_EQ(contract.RouteName, "SampleA");
    ASSERT_EQ(contract.Operations.size(), 1u);
    const auto& operation = contract.Operations[0];
    // The declaration names no method, and POST is what it gets.
    EXPECT_EQ(operation.Method, "POST");
    EXPECT_EQ(operation.ResultKind, TServiceResultKind::String);
    auto object = contract.Create();
    EXPECT_EQ(operation.Invoke(*object, {"x", "y"}).Text, "xy");

    UnregisterServiceContract("ISampleB");
    EXPECT_EQ(Interfaces("Sample"), std::vector<std::string>{"ISampleA"});
}

TEST(Contracts, MalformedDeclarationsAreRefused) {
    using TDecls = std::vector<TServiceOperationDecl<ISample>>;
    // The first declaration names one parameter for a method that takes two, the second asks for
    // PUT. Both must throw and leave nothing registered. The inner parentheses keep the comma of
    // the template arguments from splitting the macro's arguments.
    for (const auto& decls : {TDecls{ServiceOperation("Two", &ISample::Two, {"a"})},
                              TDecls{ServiceOperation("Two", &ISample::Two, {"a", "b"}, "PUT")}})
        EXPECT_THROW((RegisterServiceContract<ISample, TSample>("IBad", "Bad", decls)), Exception);
    EXPECT_TRUE(Interfaces("Bad").empty());
}

} // namespace
