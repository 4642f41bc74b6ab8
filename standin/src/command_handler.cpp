/*
 * Turns request JSON into reply JSON. HandleText parses the text, Handle checks the envelope and
 * dispatches on "command" to the command functions, and replyFor wraps the resulting
 * CommandOutcome together with the echoed id. Each request that parses into JSON gets one log line
 * naming the command, the request's "process" and "id" members, and the outcome. Parse errors and
 * other exceptions are caught in HandleText and become failure replies built from a null request,
 * so those replies carry no id.
 */
#include "command_handler.h"

#include "command_outcome.h"
#include "commands.h"
#include "log.h"

namespace standin {
namespace {

// Returns an empty string for a non-object, a missing member or a non-string value, so building
// the log line works on any request shape.
std::string stringMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return "";
  const auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

nlohmann::json replyFor(const nlohmann::json& request, const CommandOutcome& outcome) {
  nlohmann::json reply = nlohmann::json::object();
  // An id of any other type, such as the number 7, is not echoed, and the reply then has no "id"
  // member.
  if (request.is_object() && request.contains("id") && request["id"].is_string()) {
    reply["id"] = request["id"];
  }
  reply["success"] = outcome.success;
  if (outcome.success) {
    reply["result"] = outcome.result;
  } else {
    reply["errorCode"] = outcome.errorCode;
    reply["error"] = outcome.message;
  }
  return reply;
}

std::string describe(const CommandOutcome& outcome) {
  return outcome.success ? "ok" : outcome.errorCode + " (" + outcome.message + ")";
}

}  // namespace

CommandHandler::CommandHandler(const KeyStore& store, SigningFaults& faults)
    : store_(store), faults_(faults) {}

nlohmann::json CommandHandler::Handle(const nlohmann::json& request) {
  if (!request.is_object()) {
    return replyFor(request, CommandOutcome::Failed(kInvalidRequest, "request is not an object"));
  }
  const auto commandMember = request.find("command");
  if (commandMember == request.end() || !commandMember->is_string()) {
    return replyFor(request,
                    CommandOutcome::Failed(kInvalidRequest, "\"command\" must be a string"));
  }
  const std::string command = commandMember->get<std::string>();
  const auto paramsMember = request.find("params");
  // A missing "params" becomes JSON null, and each command decides what null means for it.
  const nlohmann::json params = paramsMember != request.end() ? *paramsMember : nlohmann::json();

  CommandOutcome outcome;
  if (command == "ListCertificates") {
    outcome = ListCertificatesCommand(store_);
  } else if (command == "SignHash" || command == "signhash") {
    outcome = SignHashCommand(store_, faults_, params);
  } else if (command == "ExportKey") {
    outcome = ExportKeyCommand(store_, params);
  } else if (command == "StandinControl") {
    outcome = StandinControlCommand(faults_, params);
  } else {
    outcome = CommandOutcome::Failed(kUnknownCommand, "unknown command " + command);
  }
  LogLine(command + " from '" + stringMember(request, "process") + "' id " +
          stringMember(request, "id") + ": " + describe(outcome));
  return replyFor(request, outcome);
}

std::string CommandHandler::HandleText(const std::string& requestText) {
  const auto serialise = [](const nlohmann::json& reply) {
    // error_handler_t::replace substitutes invalid UTF-8 in strings, such as an error text quoting
    // bad input, instead of throwing, so serialising a reply does not fail for that reason.
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  try {
    return serialise(Handle(nlohmann::json::parse(requestText)));
  } catch (const nlohmann::json::parse_error& error) {
    LogLine(std::string("unparsable request: ") + error.what());
    return serialise(replyFor(nullptr, CommandOutcome::Failed(kInvalidRequest, error.what())));
  } catch (const std::exception& error) {
    LogLine(std::string("request failed: ") + error.what());
    return serialise(replyFor(nullptr, CommandOutcome::Failed(kUnknownError, error.what())));
  }
}

}  // namespace standin
