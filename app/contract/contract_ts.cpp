// vexlo-contract: the page's TypeScript contract (ui/src/lib/api/contract.ts),
// written from the back end's declarations of its commands and events, and its
// record types (types.ts) from the records' declarations, so the page's types
// and the dispatcher's table are one source.
//
//   vexlo-contract                  prints the contract
//   vexlo-contract --write F [T]    writes the contract to F (the types to T) where they differ
//   vexlo-contract --check F [T]    exits 1 when F is not the contract (or T not the types)
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "types_ts.hpp"
#include "vexlo/app/shell/command_defs.hpp"

namespace {

using vexlo::app::CommandDef;
using vexlo::app::EventDef;
using vexlo::app::ParamDef;
using vexlo::app::ValueType;
using Tag = ValueType::Tag;

std::string ts(const ValueType& t) {
    switch (t.tag) {
        case Tag::Null: return "null";
        case Tag::Int:
        case Tag::Uint:
        case Tag::U8:
        case Tag::U32:
        case Tag::Float: return "number";
        case Tag::Bool: return "boolean";
        case Tag::Text: return "string";
        case Tag::List: {
            std::string item = ts(t.items.at(0));
            if (item.find(" | ") != std::string::npos) item = "(" + item + ")";
            return item + "[]";
        }
        case Tag::Pair: return "[" + ts(t.items.at(0)) + ", " + ts(t.items.at(1)) + "]";
        case Tag::Optional: return ts(t.items.at(0)) + " | null";
        case Tag::Record:
        case Tag::Enum: return t.name;
    }
    return "unknown";
}

// The record names a type mentions (they come from types.ts) and its enums.
void collect(const ValueType& t, std::set<std::string>& records, std::map<std::string, const ValueType*>& enums) {
    if (t.tag == Tag::Record) records.insert(t.name);
    if (t.tag == Tag::Enum) enums.emplace(t.name, &t);
    for (const auto& i : t.items) collect(i, records, enums);
}

std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string contract() {
    const auto commands = vexlo::app::command_defs();
    const auto events = vexlo::app::event_defs();
    std::set<std::string> records;
    std::map<std::string, const ValueType*> enums;
    for (const CommandDef& c : commands) {
        collect(c.reply, records, enums);
        for (const ParamDef& p : c.params) collect(p.type, records, enums);
    }
    for (const EventDef& e : events) collect(e.payload, records, enums);

    std::ostringstream out;
    out << "// The IPC contract: every command the back end answers and every event on\n"
           "// the bus, with their types. Written by vexlo-contract from the back end's\n"
           "// declarations (app/include/vexlo/app/commands/*.hpp, app/include/vexlo/app/shell/events.hpp):\n"
           "// do not edit. After changing a declaration run\n"
           "//   cmake --build build --target ui-contract\n"
           "// (the test app.ui_contract fails while this file is out of date). The\n"
           "// records' shapes and the enums' words are in types.ts.\n\n";
    out << "import type {\n";
    std::set<std::string> names = records;
    for (const auto& [name, e] : enums) names.insert(name);
    for (const auto& n : names) out << "  " << n << ",\n";
    out << "} from './types';\n\n";

    out << "// Enumerations travel as their words (types.ts lists them).\n";
    out << "export type {\n";
    for (const auto& [name, e] : enums) out << "  " << name << ",\n";
    out << "} from './types';\n";
    out << "\n/** Every command, with its argument keys in the order the back end reads them;\n"
           " * raw: its body is sent as bytes with headers instead. One per line. */\n";
    out << "export const COMMANDS = [\n";
    for (const CommandDef& c : commands) {
        out << "  { name: " << single_quoted(c.name) << ", args: [";
        bool first = true;
        bool raw = false;
        for (const ParamDef& p : c.params) {
            if (p.source == ParamDef::Source::Raw) raw = true;
            if (p.source != ParamDef::Source::Json) continue;
            out << (first ? "" : ", ") << single_quoted(p.key);
            first = false;
        }
        out << "]" << (raw ? ", raw: true" : "") << " },\n";
    }
    out << "] as const;\n\n";
    out << "export type CommandName = (typeof COMMANDS)[number]['name'];\n\n";

    out << "/** The arguments of each command: a required key must be sent; an optional\n"
           " * one may be left out or null. */\n";
    out << "export interface CommandArgs {\n";
    for (const CommandDef& c : commands) {
        out << "  " << c.name << ": ";
        if (!c.has_json_params()) {
            out << "Record<string, never>;\n";
            continue;
        }
        out << "{ ";
        for (const ParamDef& p : c.params) {
            if (p.source != ParamDef::Source::Json) continue;
            out << p.key << (p.optional ? "?: " : ": ") << ts(p.type) << (p.optional ? " | null" : "") << "; ";
        }
        out << "};\n";
    }
    out << "}\n\n";

    out << "/** The reply of each command (null: none). */\n";
    out << "export interface CommandReplies {\n";
    for (const CommandDef& c : commands) out << "  " << c.name << ": " << ts(c.reply) << ";\n";
    out << "}\n\n";

    out << "/** Every event the page hears: broadcasts of the back end, and the events\n"
           " * the two windows send each other. One per line. */\n";
    out << "export const EVENTS = [\n";
    for (const EventDef& e : events)
        out << "  { name: " << single_quoted(e.name) << ", from: " << (e.from_window ? "'window'" : "'back end'")
            << " },\n";
    out << "] as const;\n\n";
    out << "export type EventName = (typeof EVENTS)[number]['name'];\n\n";
    out << "/** The payload of each event (null: none). */\n";
    out << "export interface EventPayloads {\n";
    for (const EventDef& e : events) out << "  " << single_quoted(e.name) << ": " << ts(e.payload) << ";\n";
    out << "}\n";
    return out.str();
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes text to path where it differs; false when it cannot.
bool write_if_changed(const char* path, const std::string& text) {
    if (read_file(path) == text) return true;
    const std::string temp = std::string(path) + ".new";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    std::error_code ec;
    if (out) std::filesystem::rename(temp, path, ec);
    if (!out || ec) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

bool same(const char* path, const std::string& text, const char* what) {
    if (read_file(path) == text) return true;
    std::fprintf(stderr,
                 "%s is not the %s of the back end's declarations: run "
                 "`cmake --build build --target ui-contract` and commit the file\n",
                 path, what);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = contract();
    if (argc == 1) {
        std::cout << text;
        return 0;
    }
    const std::string_view verb = argv[1];
    if ((argc == 3 || argc == 4) && verb == "--check") {
        bool ok = same(argv[2], text, "contract");
        if (argc == 4) ok = same(argv[3], vexlo::contract::types_ts(), "record types") && ok;
        return ok ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) && verb == "--write") {
        bool ok = write_if_changed(argv[2], text);
        if (argc == 4) ok = write_if_changed(argv[3], vexlo::contract::types_ts()) && ok;
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: vexlo-contract [--write FILE [TYPES] | --check FILE [TYPES]]\n");
    return 2;
}
