/*
 * Turns two environment variables into rule tables and answers each call with the code it must
 * fail with, or 0. injectedFault() first counts the call if counting is on, then asks the table of
 * its source. Tables are fixed once loaded; afterwards only the atomic call counters change, so
 * lookups take no lock.
 */
#include "faults.h"

#include "fault_counts.h"
#include "settings.h"

#include <qr7cpu/runtime.h>

namespace qr7cpu {
namespace {

bool isIdentifier(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return !(text.front() >= '0' && text.front() <= '9');
}

struct ParsedItem {
    std::string_view call;
    int device;
    FaultRule rule;
};

// "call@ordinal=code" or "call@ordinal#k=code".
std::optional<ParsedItem> parseItem(std::string_view item) {
    // For "cudaMalloc@0#3=2", at is 10 and equals is 14, so the middle part is "0#3": device 0,
    // occurrence 3, code 2.
    const size_t at = item.find('@');
    const size_t equals = item.find('=');
    if (at == std::string_view::npos || equals == std::string_view::npos || equals < at) return std::nullopt;
    const std::string_view call = item.substr(0, at);
    std::string_view where = item.substr(at + 1, equals - at - 1);
    uint64_t occurrence = 0;
    if (const size_t hash = where.find('#'); hash != std::string_view::npos) {
        const std::optional<uint64_t> k = parseUnsigned(where.substr(hash + 1));
        // Zero is refused because FaultRule uses occurrence 0 for "every call".
        if (!k || *k == 0) return std::nullopt;
        occurrence = *k;
        where = where.substr(0, hash);
    }
    const std::optional<uint64_t> device = parseUnsigned(where);
    const std::optional<uint64_t> code = parseUnsigned(item.substr(equals + 1));
    if (!isIdentifier(call) || !device || !code) return std::nullopt;
    // The upper bounds keep both casts to int in range. Code 0 is refused because hit() returns 0
    // for "no fault".
    if (*device > 0xFFFF || *code == 0 || *code > 0x7FFFFFFF) return std::nullopt;
    return ParsedItem{call, int(*device), FaultRule{occurrence, int(*code)}};
}

FaultTable loadTable(const char* variable) {
    const std::optional<std::string_view> value = environmentValue(variable);
    if (!value) return {};
    std::string_view badItem;
    std::optional<FaultTable> table = FaultTable::parse(*value, &badItem);
    if (table) return std::move(*table);
    reportBadSetting(variable, *value, badItem, "call@ordinal=code or call@ordinal#k=code items",
                     "no fault is injected");
    return {};
}

// Read once per source and never destroyed, so calls during process exit stay safe.
FaultTable& tableOf(FaultSource source) {
    static FaultTable* cuda = new FaultTable(loadTable("QUILLRAY_CPU_FAULTS"));
    static FaultTable* optix = new FaultTable(loadTable("QUILLRAY_OPTIX_FAULTS"));
    return source == FaultSource::Cuda ? *cuda : *optix;
}

}  // namespace

std::optional<FaultTable> FaultTable::parse(std::string_view value, std::string_view* badItem) {
    FaultTable table;
    // Rules from items before a rejected one are dropped with the local table, so a value applies
    // whole or not at all.
    const std::optional<std::string_view> rejected = firstRejectedItem(value, [&](std::string_view item) {
        const std::optional<ParsedItem> parsed = parseItem(item);
        if (parsed) table.site(parsed->call, parsed->device).rules.push_back(parsed->rule);
        return parsed.has_value();
    });
    if (!rejected) return table;
    *badItem = *rejected;
    return std::nullopt;
}

FaultSite& FaultTable::site(std::string_view call, int device) {
    // Items naming the same call and device share one site, and so one call counter.
    for (const std::unique_ptr<FaultSite>& site : m_sites)
        if (site->device == device && site->call == call) return *site;
    // A site holds an atomic and cannot be moved, so the vector stores pointers to it.
    auto& site = m_sites.emplace_back(std::make_unique<FaultSite>());
    site->call = std::string(call);
    site->device = device;
    return *site;
}

int FaultTable::hit(std::string_view call, int device) {
    for (const std::unique_ptr<FaultSite>& site : m_sites) {
        if (site->device != device || site->call != call) continue;
        // fetch_add returns the old value, so adding 1 numbers calls from 1, and concurrent calls
        // get distinct numbers.
        const uint64_t number = site->calls.fetch_add(1, std::memory_order_relaxed) + 1;
        // The first matching rule wins, in the order written. With "#2=5" before an unnumbered
        // "=7", call 1 gives 7 and call 2 gives 5; in reverse order both give 7.
        for (const FaultRule& rule : site->rules)
            if (rule.occurrence == 0 || rule.occurrence == number) return rule.code;
        return 0;
    }
    return 0;
}

int injectedFault(FaultSource source, const char* call, int device) {
    if (faultCountingEnabled()) countFaultCall(source, call, device);
    FaultTable& table = tableOf(source);
    if (table.empty()) return 0;
    return table.hit(call, device);
}

cudaError_t cudaFault(const char* call, int device) {
    return cudaError_t(injectedFault(FaultSource::Cuda, call, device));
}

}  // namespace qr7cpu
