// Runs the case suite of Debian's json-schema-test-suite package for the
// draft-07 dialect: every group's schema is compiled and every instance
// checked against the expected verdict. References to http://localhost:1234/
// are served from the suite's remotes/ folder by a test loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/schema.hpp"

namespace veltra::jsonschema {
namespace {

namespace fs = std::filesystem;

const std::string kSuite = VELTRA_SCHEMA_SUITE_DIR;
const std::string kDraft7 = kSuite + "/tests/draft7";
constexpr std::string_view kRemote = "http://localhost:1234/";

// Files whose refusals rest on keywords that are annotations here: their
// cases expecting acceptance run (an annotation must never refuse), their
// cases expecting a refusal are skipped for the reason given. Paths are
// relative to tests/draft7; a folder entry ends with "/".
const std::map<std::string, std::string> kAnnotationFiles = {
    {"optional/content.json",
     "contentMediaType and contentEncoding are annotations here, like format"},
    {"optional/ecmascript-regex.json",
     "its one refusal checks the \"regex\" format, and format is an annotation here"},
    {"optional/format/", "format is an annotation here, never asserted"},
};

// Single cases not run: "file|group|case" -> reason. None at present.
const std::map<std::string, std::string> kSkippedCases = {};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Result<std::string> loadRemote(std::string_view uri) {
  if (uri.substr(0, kRemote.size()) != kRemote) {
    return Errorf("test loader serves only {}", kRemote);
  }
  std::string path = kSuite + "/remotes/" + std::string(uri.substr(kRemote.size()));
  if (!fs::is_regular_file(path)) return Errorf("no remote document {}", uri);
  return readFile(path);
}

std::vector<std::string> suiteFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(kDraft7, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".json") {
      files.push_back(fs::relative(it->path(), kDraft7).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reason refusals in file are not checked, or "" when they are.
std::string annotationReason(const std::string& file) {
  for (const auto& [name, reason] : kAnnotationFiles) {
    if (name.back() == '/' ? file.rfind(name, 0) == 0 : file == name) return reason;
  }
  return {};
}

class DraftSevenSuiteTest : public testing::TestWithParam<std::string> {};

TEST_P(DraftSevenSuiteTest, EveryCaseGetsItsVerdict) {
  const std::string& file = GetParam();
  std::string annotation = annotationReason(file);
  std::string text = readFile(kDraft7 + "/" + file);
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc.ok()) << file << ": " << doc.error().Message();
  Options options;
  options.default_dialect = Dialect::Draft7;
  options.loader = loadRemote;
  int cases = 0;
  int skipped = 0;
  for (auto group : doc->Root().Elements()) {
    std::string group_name = group.Find("description")->GetString().value();
    auto schema = Schema::Compile(group.Find("schema")->Raw(), options);
    ASSERT_TRUE(schema.ok()) << file << " | " << group_name << ": " << schema.error().Message();
    for (auto test : group.Find("tests")->Elements()) {
      std::string case_name = test.Find("description")->GetString().value();
      if (kSkippedCases.count(file + "|" + group_name + "|" + case_name)) continue;
      bool want = test.Find("valid")->AsBool();
      if (!want && !annotation.empty()) {
        ++skipped;
        continue;
      }
      Error err = schema->Validate(*test.Find("data"));
      EXPECT_EQ(!err, want) << file << " | " << group_name << " | " << case_name
                            << (err ? ": " + err.Message() : std::string(": passed"));
      if (err) {
        EXPECT_NE(As<ValidationError>(err), nullptr) << err.Message();
      }
      ++cases;
    }
  }
  EXPECT_GT(cases + skipped, 0) << file;
  if (skipped > 0) {
    std::cout << file << ": " << skipped << " refusals not checked: " << annotation << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DraftSevenSuiteTest, testing::ValuesIn(suiteFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The suite is a build dependency: its absence must fail, not pass quietly.
TEST(DraftSevenSuiteTest, SuiteIsInstalled) {
  auto files = suiteFiles();
  EXPECT_GE(files.size(), 30u) << "json-schema-test-suite is not installed under " << kSuite;
  for (const auto& [name, reason] : kAnnotationFiles) {
    bool present = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return name.back() == '/' ? f.rfind(name, 0) == 0 : f == name;
    });
    EXPECT_TRUE(present) << name << " is not in the suite";
  }
}

TEST(ValidationErrorTest, MessageShowsTheRootAsSlash) {
  ValidationError root;
  root.Detail = "expected integer, got string";
  EXPECT_EQ(root.Message(), "/: expected integer, got string");
  ValidationError item;
  item.InstancePointer = "/items/0";
  item.Detail = "expected integer, got string";
  EXPECT_EQ(item.Message(), "/items/0: expected integer, got string");
}

}  // namespace
}  // namespace veltra::jsonschema
