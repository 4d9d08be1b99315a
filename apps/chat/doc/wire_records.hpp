#pragma once

// Records that travel as JSON inside chat actions and, as JSON texts, inside the document.
// Their member names, member order and tag values are a wire format: encoders write every
// member in the order declared here, absent optional values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/chat/json/value.hpp"
#include "base/result.hpp"

namespace orvu::chat {

struct Mention {
    std::string user;     // person id
    std::uint64_t start;  // byte offset of the leading at sign in the UTF-8 message text
    std::uint64_t len;    // bytes of the at sign and the name
    bool is_agent;

    bool operator==(const Mention&) const = default;
};

enum class SpanUnit { Chars, Bytes };

struct Span {
    std::uint64_t start;
    std::uint64_t end;
    SpanUnit unit;  // what start and end count

    bool operator==(const Span&) const = default;
};

// A pointer from a message to another resource of the workspace.
struct ResourceRef {
    std::string kind;
    std::string id;
    std::string label;
    std::optional<Span> span;

    bool operator==(const ResourceRef&) const = default;
};

struct Attachment {
    struct Image {
        std::string name;  // file name shown to the user
        std::string blob;  // content reference of the bytes
        std::uint32_t w;   // pixels
        std::uint32_t h;   // pixels
        bool operator==(const Image&) const = default;
    };
    struct Video {
        std::string name;
        std::string blob;
        std::uint32_t w;
        std::uint32_t h;
        std::uint64_t size;  // bytes
        bool operator==(const Video&) const = default;
    };
    struct File {
        std::string name;
        std::string blob;
        std::uint64_t size;  // bytes
        bool operator==(const File&) const = default;
    };

    std::variant<Image, Video, File> variant;

    [[nodiscard]] const std::string& name() const;
    [[nodiscard]] const std::string& blob() const;
    bool operator==(const Attachment&) const = default;
};

struct AgentWorkState {
    struct Taken {
        bool operator==(const Taken&) const = default;
    };
    struct Waiting {
        std::string app;
        bool operator==(const Waiting&) const = default;
    };
    struct Doing {
        std::string did;
        std::string about;
        bool operator==(const Doing&) const = default;
    };
    struct Done {
        std::string did;
        bool operator==(const Done&) const = default;
    };
    struct Refused {
        bool operator==(const Refused&) const = default;
    };

    std::variant<Taken, Waiting, Doing, Done, Refused> variant;

    bool operator==(const AgentWorkState&) const = default;
};

enum class AgentRoute { Model, Floor };

struct AgentReasoning {
    AgentRoute route;
    std::string why;

    bool operator==(const AgentReasoning&) const = default;
};

struct AgentStepOutcome {
    struct Asked {
        bool operator==(const Asked&) const = default;
    };
    struct Applied {
        bool operator==(const Applied&) const = default;
    };
    struct NoChange {
        bool operator==(const NoChange&) const = default;
    };
    struct Refused {
        std::string why;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Asked, Applied, NoChange, Refused> variant;

    bool operator==(const AgentStepOutcome&) const = default;
};

struct AgentStep {
    std::string id;
    std::uint64_t sequence;
    std::string resource;
    std::string label;
    AgentStepOutcome outcome;

    bool operator==(const AgentStep&) const = default;
};

// What an agent is doing about a request, attached to the agent's message.
struct AgentWork {
    AgentWorkState state;
    std::int64_t since;  // seconds since the Unix epoch when the current state began
    std::optional<AgentReasoning> reasoning;
    std::vector<AgentStep> trace;  // steps taken so far

    bool operator==(const AgentWork&) const = default;
};

// How the document stores the state part of an AgentWork.
struct StoredAgentTransition {
    AgentWorkState state;
    std::int64_t since;  // seconds since the Unix epoch

    bool operator==(const StoredAgentTransition&) const = default;
};

// --- JSON ---
// json::encode(record) gives the compact text, json::decode<Record>(text) reads it back.

json::Value to_json(const Mention& mention);
json::Value to_json(SpanUnit unit);
json::Value to_json(const Span& span);
json::Value to_json(const ResourceRef& reference);
json::Value to_json(const Attachment& attachment);
json::Value to_json(const AgentWorkState& state);
json::Value to_json(AgentRoute route);
json::Value to_json(const AgentReasoning& reasoning);
json::Value to_json(const AgentStepOutcome& outcome);
json::Value to_json(const AgentStep& step);
json::Value to_json(const AgentWork& work);
json::Value to_json(const StoredAgentTransition& transition);

Result<void> read_json(const json::Value& value, Mention& out);
Result<void> read_json(const json::Value& value, SpanUnit& out);
Result<void> read_json(const json::Value& value, Span& out);
Result<void> read_json(const json::Value& value, ResourceRef& out);
Result<void> read_json(const json::Value& value, Attachment& out);
Result<void> read_json(const json::Value& value, AgentWorkState& out);
Result<void> read_json(const json::Value& value, AgentRoute& out);
Result<void> read_json(const json::Value& value, AgentReasoning& out);
Result<void> read_json(const json::Value& value, AgentStepOutcome& out);
Result<void> read_json(const json::Value& value, AgentStep& out);
Result<void> read_json(const json::Value& value, AgentWork& out);
Result<void> read_json(const json::Value& value, StoredAgentTransition& out);

}  // namespace orvu::chat
