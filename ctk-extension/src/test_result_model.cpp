/*
 * Encodes and decodes a provider self-test result. providerReady is required and always written.
 * The version, failure text and token count are optional and appear in the JSON only when set.
 * fields gives the member names in the same order for the decoder.
 */
#include "test_result_model.h"

namespace ctk {

TestResultModel::TestResultModel(bool providerReady, std::optional<std::string> providerVersion,
                                 std::optional<std::string> failure, std::optional<std::int64_t> tokenCount)
    : providerReady(providerReady), providerVersion(std::move(providerVersion)), failure(std::move(failure)),
      tokenCount(tokenCount) {}

nlohmann::ordered_json TestResultModel::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["providerReady"] = providerReady;
  if (providerVersion) object["providerVersion"] = *providerVersion;
  if (failure) object["failure"] = *failure;
  if (tokenCount) object["tokenCount"] = *tokenCount;
  return object;
}

const JsonFields& TestResultModel::fields() {
  static const JsonFields list{{"providerReady"}, {"providerVersion"}, {"failure"}, {"tokenCount"}};
  return list;
}

TestResultModel TestResultModel::decode(const JsonObjectReader& reader) {
  // One member after the other, so that the first failure is the first field's.
  const bool providerReady = reader.requiredBool("providerReady");
  std::optional<std::string> providerVersion = reader.optionalText("providerVersion");
  std::optional<std::string> failure = reader.optionalText("failure");
  // When optionalInteger yields nothing, the count stays empty and encode leaves it out again.
  const std::optional<std::int64_t> tokenCount = reader.optionalInteger("tokenCount");
  return TestResultModel(providerReady, std::move(providerVersion), std::move(failure), tokenCount);
}

}  // namespace ctk
