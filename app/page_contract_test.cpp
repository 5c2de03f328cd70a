// The contract between the operation table and the page's bridge module: every operation the
// page calls is in the table with the same number of arguments, and every operation in the table
// has its call on the page. A name added on one side only fails here, not in front of a user.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/operations.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

struct PageCall {
  std::string name;
  std::size_t arity;
};

// The calls `export const X = (...) => call('X', [a, b])` of the bridge module's text.
std::vector<PageCall> pageCalls(const std::string& text) {
  static const std::regex kCall(R"(call\('(\w+)', \[([^\]]*)\]\))");
  std::vector<PageCall> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator();
       ++it) {
    const std::string args = (*it)[2].str();
    std::size_t arity = args.find_first_not_of(' ') == std::string::npos ? 0 : 1;
    for (char c : args) arity += c == ',';
    out.push_back({(*it)[1].str(), arity});
  }
  return out;
}

// What differs between the table and the page, one line each; empty when they agree.
std::vector<std::string> differences(std::span<const Operation> table, const std::string& page) {
  const std::vector<PageCall> calls = pageCalls(page);
  std::vector<std::string> out;
  for (const PageCall& c : calls) {
    const Operation* op = nullptr;
    for (const Operation& o : table) {
      if (o.name == c.name) op = &o;
    }
    if (op == nullptr) {
      out.push_back("the page calls " + c.name + ", which the table lacks");
    } else if (op->arity != c.arity) {
      out.push_back(c.name + ": the page sends " + std::to_string(c.arity) +
                    " arguments, the table takes " + std::to_string(op->arity));
    }
  }
  for (const Operation& o : table) {
    bool called = false;
    for (const PageCall& c : calls) called = called || c.name == o.name;
    if (!called) out.push_back("the table's " + std::string(o.name) + " has no call on the page");
  }
  return out;
}

const std::string& bridgeModule() {
  static const std::string text = orvask::testing::readFile(ORVASK_PAGE_BRIDGE);
  return text;
}

TEST(PageContract, ThePageCallsExactlyTheTablesOperations) {
  ASSERT_FALSE(pageCalls(bridgeModule()).empty()) << "no calls read from " << ORVASK_PAGE_BRIDGE;
  EXPECT_EQ(differences(operationTable(), bridgeModule()), std::vector<std::string>{});
}

TEST(PageContract, ANameOnOneSideOnlyOrAnotherCountIsReported) {
  const std::string extraOnPage =
      bridgeModule() + "\nexport const PinSnippet = (id) => call('PinSnippet', [id]);\n";
  EXPECT_EQ(differences(operationTable(), extraOnPage),
            std::vector<std::string>{"the page calls PinSnippet, which the table lacks"});

  std::vector<Operation> extraInTable(operationTable().begin(), operationTable().end());
  extraInTable.push_back(Operation{"PinSnippet", 1, true, nullptr});
  EXPECT_EQ(differences(extraInTable, bridgeModule()),
            std::vector<std::string>{"the table's PinSnippet has no call on the page"});

  std::vector<Operation> otherCount(operationTable().begin(), operationTable().end());
  for (Operation& op : otherCount) {
    if (op.name == "CopySnippet") op.arity = 2;
  }
  EXPECT_EQ(differences(otherCount, bridgeModule()),
            std::vector<std::string>{"CopySnippet: the page sends 1 arguments, the table takes 2"});
}

}  // namespace
}  // namespace orvask
