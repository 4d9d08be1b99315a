/*
 * Runs one JSON edit script on a local Document and, through a Node process, on the reference
 * library, and renders both results in one JSON dump form so they can be compared. run_script
 * walks the steps: it resolves each step's path to an object and then dispatches on the step kind.
 * dump_state and the hex helpers put the local document into the same shape that run_oracle parses
 * back from the oracle's stdout. run_oracle installs the npm package at most once per process
 * before its first run.
 */
#include "automerge/tests/interop/script_runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace automerge::interop {

namespace {

// When the ORVU_SOURCE_DIR environment variable is set, it overrides the path compiled in under
// the same macro name.
std::string oracle_dir() {
    const char* source = std::getenv("ORVU_SOURCE_DIR");
    return std::string(source ? source : ORVU_SOURCE_DIR) + "/tests/oracle";
}

// The CTest fixture installs the package; this covers running the test binary by hand.
void ensure_installed() {
    // call_once makes the check and any install happen at most once per process, even when several
    // threads call in. An existing package.json counts as installed. A failed npm ci is only
    // reported, and the oracle run that follows then fails with its own output.
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = oracle_dir();
        if (std::filesystem::exists(dir + "/node_modules/@automerge/automerge/package.json")) return;
        std::string command = "npm ci --prefix '" + dir + "' --no-audit --no-fund >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "oracle: npm ci failed\n");
    });
}

// Returns everything the command wrote to stdout and ignores its exit status. A failed popen
// yields an empty string, which the JSON parse in run_oracle then rejects.
std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Scalars arrive as [type, text] pairs with numbers written as decimal text, so 64-bit values such
// as ["uint", "18446744073709551615"] survive JSON intact. An unrecognised type becomes null.
ScalarValue to_scalar(const nlohmann::json& value) {
    std::string type = value[0], text = value[1];
    if (type == "int") return ScalarValue(static_cast<int64_t>(std::stoll(text)));
    if (type == "uint") return ScalarValue(static_cast<uint64_t>(std::stoull(text)));
    if (type == "f64") return ScalarValue(std::stod(text));
    if (type == "str") return ScalarValue(text);
    if (type == "bytes") return ScalarValue(from_hex(text));
    if (type == "bool") return ScalarValue(text == "true");
    if (type == "counter") return ScalarValue(Counter{std::stoll(text)});
    if (type == "timestamp") return ScalarValue(Timestamp{std::stoll(text)});
    return null_value();
}

// Any name other than list or text, table included, makes a map.
ObjType to_type(const std::string& name) {
    if (name == "list") return ObjType::List;
    if (name == "text") return ObjType::Text;
    return ObjType::Map;
}

// Starts at the root and takes one property per element: a string is a map key and anything else
// is a list index. An empty path yields the root. A missing or non-object value at any step yields
// nullopt.
std::optional<ObjId> resolve(const Document& doc, const nlohmann::json& path) {
    ObjId obj = ObjId::root();
    for (const auto& prop : path) {
        auto value =
            prop.is_string() ? doc.get(obj, prop.get<std::string>()) : doc.get(obj, prop.get<size_t>());
        if (!value || !value->is_object()) return std::nullopt;
        obj = value->object;
    }
    return obj;
}

// Compares doubles as their raw 8 bytes in host byte order, so -0.0 and 0.0 differ and no decimal
// rounding is involved.
std::string f64_hex(double d) {
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return to_hex(b);
}

nlohmann::json dump_scalar(const ScalarValue& v) {
    using J = nlohmann::json;
    // The cases follow the ScalarValue alternative order; index 9, UnknownValue, falls to the
    // default.
    switch (v.index()) {
        case 0:
            return J::array({"null", ""});
        case 1:
            return J::array({"bool", std::get<bool>(v) ? "true" : "false"});
        case 2:
            return J::array({"int", std::to_string(std::get<int64_t>(v))});
        case 3:
            return J::array({"uint", std::to_string(std::get<uint64_t>(v))});
        case 4:
            return J::array({"f64", f64_hex(std::get<double>(v))});
        case 5:
            return J::array({"str", std::get<std::string>(v)});
        case 6:
            return J::array({"bytes", to_hex(std::get<Bytes>(v))});
        case 7:
            return J::array({"counter", std::to_string(std::get<Counter>(v).value)});
        case 8:
            return J::array({"timestamp", std::to_string(std::get<Timestamp>(v).millis)});
        default:
            return J::array({"unknown", ""});
    }
}

// Maps and tables dump as [key, value, count] triples and list items as [value, count] pairs,
// where count is how many concurrent values get_all holds at that spot. Text collapses to its
// string, and nested objects recurse.
nlohmann::json dump_value(const Document& doc, const Value& value) {
    using J = nlohmann::json;
    if (!value.is_object()) return dump_scalar(value.scalar);
    ObjId obj = value.object;
    switch (*value.object_type) {
        case ObjType::Map:
        case ObjType::Table: {
            J entries = J::array();
            doc.for_each_entry(obj, [&](std::string_view key, const Value& v) {
                entries.push_back(
                    J::array({std::string(key), dump_value(doc, v), doc.get_all(obj, key).size()}));
            });
            return J::array({"map", entries});
        }
        case ObjType::List: {
            J items = J::array();
            doc.for_each_element(obj, [&](size_t index, const Value& v) {
                items.push_back(J::array({dump_value(doc, v), doc.get_all(obj, index).size()}));
            });
            return J::array({"list", items});
        }
        case ObjType::Text:
            return J::array({"text", doc.text(obj)});
    }
    return J();
}

}  // namespace

std::string to_hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reads two digits at a time; a trailing odd digit is skipped.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

OracleResult run_oracle(const std::string& actor_hex, const std::vector<std::string>& changes_in,
                        const nlohmann::json& script, const std::string& load_hex) {
    ensure_installed();
    nlohmann::json request = {{"actor", actor_hex}, {"changes_in", changes_in}, {"script", script}};
    if (!load_hex.empty()) request["load"] = load_hex;
    // A random suffix gives each request its own file in the temp directory.
    static std::mt19937_64 random{std::random_device{}()};
    auto path =
        std::filesystem::temp_directory_path() / ("orvu-oracle-" + std::to_string(random()) + ".json");
    std::ofstream(path) << request.dump();
    // stderr is merged into stdout, so when the output is not JSON the error text carries whatever
    // Node printed.
    std::string output = run_command(std::string(ORVU_NODE) + " '" + oracle_dir() + "/oracle.mjs' '" +
                                     path.string() + "' 2>&1");
    std::filesystem::remove(path);
    OracleResult result;
    // With exceptions off, malformed output gives a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded()) {
        result.error = "oracle failed: " + output;
        return result;
    }
    // changes, heads and state are read unconditionally. The save fields and error are copied only
    // when present, so absent ones stay empty.
    result.changes = parsed["changes"].get<std::vector<std::string>>();
    result.heads = parsed["heads"].get<std::vector<std::string>>();
    result.state = parsed["state"];
    if (parsed.contains("save")) result.save = parsed["save"];
    if (parsed.contains("save_nocompress")) result.save_nocompress = parsed["save_nocompress"];
    if (parsed.contains("save_incremental")) result.save_incremental = parsed["save_incremental"];
    if (parsed.contains("error")) result.error = parsed["error"];
    return result;
}

// Each step is an array whose first element is its kind. commit takes a message and a time; every
// other kind takes an object path and a property, then its arguments. The run stops at the first
// failing step and returns its message, leaving the earlier steps applied to doc.
std::string run_script(Document& doc, const nlohmann::json& script) {
    for (const auto& step : script) {
        std::string kind = step[0];
        if (kind == "commit") {
            doc.commit(CommitOptions{step[1].get<std::string>(), step[2].get<int64_t>()});
            continue;
        }
        auto obj = resolve(doc, step[1]);
        if (!obj) return "path is not an object: " + step[1].dump();
        const auto& prop = step[2];
        Result<void> result;
        if (kind == "put") {
            result = prop.is_string() ? doc.put(*obj, prop.get<std::string>(), to_scalar(step[3]))
                                      : doc.put(*obj, prop.get<size_t>(), to_scalar(step[3]));
        } else if (kind == "put_object") {
            // Only the error is kept, because later steps reach the new object through its path.
            auto made = prop.is_string() ? doc.put_object(*obj, prop.get<std::string>(), to_type(step[3]))
                                         : doc.put_object(*obj, prop.get<size_t>(), to_type(step[3]));
            if (made.is_error()) result = made.release_error();
        } else if (kind == "insert") {
            result = doc.insert(*obj, prop.get<size_t>(), to_scalar(step[3]));
        } else if (kind == "insert_object") {
            auto made = doc.insert_object(*obj, prop.get<size_t>(), to_type(step[3]));
            if (made.is_error()) result = made.release_error();
        } else if (kind == "delete") {
            result = prop.is_string() ? doc.delete_key(*obj, prop.get<std::string>())
                                      : doc.delete_index(*obj, prop.get<size_t>());
        } else if (kind == "increment") {
            result = prop.is_string() ? doc.increment(*obj, prop.get<std::string>(), step[3].get<int64_t>())
                                      : doc.increment(*obj, prop.get<size_t>(), step[3].get<int64_t>());
        } else if (kind == "splice") {
            // The arguments are index, delete count and inserted text, all counted in UTF-16
            // units.
            result = doc.splice_text(*obj, prop.get<size_t>(), step[3].get<size_t>(),
                                     step[4].get<std::string>(), TextUnit::Utf16);
        } else {
            return "unknown step " + kind;
        }
        if (result.is_error()) return result.error().message;
    }
    return {};
}

nlohmann::json dump_state(const Document& doc) {
    // The root is wrapped as a map value, so the dump starts with ["map", entries] like any nested
    // map.
    return dump_value(doc, Value::of(ObjType::Map, ObjId::root()));
}

std::vector<std::string> hex_changes(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& chunk : doc.all_changes()) out.push_back(to_hex(chunk));
    return out;
}

std::vector<std::string> hex_heads(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& head : doc.heads()) out.push_back(head.to_hex());
    return out;
}

}  // namespace automerge::interop
