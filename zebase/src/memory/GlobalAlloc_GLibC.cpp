/*
 * Reports the process's memory use as two absolute records: the counters kept by the allocation
 * functions, and the totals the C library itself gives through malloc_info. collect() gathers both
 * into a dump; the second is written as XML into a memory stream, parsed, and reduced to a current
 * and a maximum size. Either record may be missing without stopping the other, and the result says
 * whether something was appended.
 */
#include "memory/GlobalAlloc_GLibC.h"

#include <malloc.h>
#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory/AllocStatistic.h"
#include "memory/AllocStatisticLog.pb.h"

namespace ze::base::memory {

namespace {

// A size attribute as a decimal number. Heaps beyond 2 GiB exist on 64-bit
// hosts, so the value is read in 64 bits.
bool readSize(const char* text, uint64_t& value) {
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull reports overflow through errno alone and does not clear it on success. Text left
    // over after the digits, as in "12k", is refused too, and value then keeps what it had.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

// Siblings are walked by the loop and children by recursion. A system element counts when its
// direct parent is malloc, which leaves out those nested in a heap: with 100 inside a heap and 132
// directly below malloc, current grows by 132. The type attribute must come first and size right
// after it.
void visit(const TiXmlElement* element, uint64_t& current, uint64_t& max) {
    for (; element != nullptr; element = element->NextSiblingElement()) {
        const TiXmlNode* parent = element->Parent();
        if (std::strcmp(element->Value(), "system") == 0 && parent != nullptr &&
            parent->Type() == TiXmlNode::TINYXML_ELEMENT && std::strcmp(parent->Value(), "malloc") == 0) {
            const TiXmlAttribute* type = element->FirstAttribute();
            const TiXmlAttribute* size = type != nullptr ? type->Next() : nullptr;
            uint64_t value = 0;
            if (size != nullptr && std::strcmp(type->Name(), "type") == 0 && std::strcmp(size->Name(), "size") == 0 &&
                readSize(size->Value(), value)) {
                if (std::strcmp(type->Value(), "current") == 0) {
                    current += value;
                } else if (std::strcmp(type->Value(), "max") == 0) {
                    max += value;
                }
            }
        }
        visit(element->FirstChildElement(), current, max);
    }
}

}  // namespace

// Both sums are reset first, so a report that does not parse leaves zeros behind.
bool sumMallocInfo(const std::string& report, uint64_t& current, uint64_t& max) {
    current = 0;
    max = 0;
    TiXmlDocument document;
    document.Parse(report.c_str());
    if (document.Error() || document.RootElement() == nullptr) {
        return false;
    }
    visit(document.RootElement(), current, max);
    return true;
}

namespace detail {

GlobalAlloc_GLibC::GlobalAlloc_GLibC() : MemoryStatisticBase("GlobalAlloc") {}

GlobalAlloc_GLibC& GlobalAlloc_GLibC::instance() {
    // Never destroyed: statistics may be asked for by static destructors.
    static GlobalAlloc_GLibC* s_Instance = new GlobalAlloc_GLibC();
    return *s_Instance;
}

// Name and kind are set even when the result is false, which happens while no allocation has been
// counted; a caller must then drop the buffer.
bool GlobalAlloc_GLibC::getStatistic(NAllocStatisticLog::AllocStatisticBuffer& buffer) {
    buffer.set_name(getName());
    buffer.set_kind(NAllocStatisticLog::AllocStatisticBuffer::KIND_ABSOLUTE);
    return ProcessAllocStatistic::instance().fill(buffer, std::string());
}

bool GlobalAlloc_GLibC::collect(NAllocStatisticLog::AllocStatisticDump& dump) {
    bool appended = false;
    NAllocStatisticLog::AllocStatisticBuffer counters;
    if (getStatistic(counters)) {
        *dump.add_buffer() = counters;
        appended = true;
    }

    // open_memstream allocates the text, and it belongs to the caller, hence the free() below on
    // the failure path as well.
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (stream == nullptr) {
        return appended;
    }
    const bool reported = malloc_info(0, stream) == 0;
    std::fclose(stream);  // sets text and length
    uint64_t current = 0;
    uint64_t max = 0;
    const bool parsed =
        reported && text != nullptr && length != 0 && sumMallocInfo(std::string(text, length), current, max);
    std::free(text);
    // Zero totals make no record, and a single zero total leaves its field unset, so that printing
    // skips it.
    if (!parsed || (current == 0 && max == 0)) {
        return appended;
    }

    NAllocStatisticLog::AllocStatisticBuffer heap;
    heap.set_name("malloc_info");
    heap.set_kind(NAllocStatisticLog::AllocStatisticBuffer::KIND_ABSOLUTE);
    heap.set_instance(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&malloc_info)));
    heap.set_seq(m_Sequence.fetch_add(1) + 1);
    if (current != 0) {
        heap.set_active(current);
    }
    if (max != 0) {
        heap.set_max(max);
    }
    *dump.add_buffer() = heap;
    return true;
}

}  // namespace detail

}  // namespace ze::base::memory
