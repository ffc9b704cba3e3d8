/*
 * Translates map-match state into protobuf messages and back. toMapMatched() writes a whole result
 * and calls toLinkPosition() for each candidate, while fromLinkPosition() rebuilds a single
 * candidate on a link fetched from the local map. Reading takes numbers and state largely as they
 * come, so a message should pass isSound() before it is turned into a candidate. Doubles are
 * narrowed to float on the way out, so a round trip loses precision.
 */
#include "MapMatch/PositioningConverter.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "common/BaseConverter.h"

namespace ze::funit::positioning {

namespace {

// A plain conversion of a double beyond the float range is undefined.
float narrowed(double value) {
    // Infinity ends up at the limit as well. NaN fails both comparisons and passes through
    // unchanged.
    if (value > FLT_MAX) {
        return FLT_MAX;
    }
    if (value < -FLT_MAX) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);
}

bool finiteHistory(const Positioning::ValueHistory& history) {
    return std::isfinite(history.value()) && std::isfinite(history.distance()) && std::isfinite(history.window()) &&
           std::isfinite(history.min()) && std::isfinite(history.max());
}

}  // namespace

void PositioningConverter::toValueHistory(const ValueHistory& history, Positioning::ValueHistory& message) {
    message.set_value(narrowed(history.getValue()));
    message.set_distance(narrowed(history.getDistance()));
    message.set_window(narrowed(history.getWindow()));
    message.set_min(narrowed(history.getMin()));
    message.set_max(narrowed(history.getMax()));
}

// Window and limits are taken only if finite, the limits only as a pair. Otherwise the history
// keeps its own. Value and distance are not checked here.
void PositioningConverter::fromValueHistory(const Positioning::ValueHistory& message, ValueHistory& history) {
    history.reset(message.value());
    history.setDistance(message.distance());
    if (std::isfinite(message.window())) {
        history.setWindow(message.window());
    }
    if (std::isfinite(message.min()) && std::isfinite(message.max())) {
        history.setLimits(message.min(), message.max());
    }
}

void PositioningConverter::toLinkHistory(const LinkHistory& history, Positioning::LinkHistory& message) {
    // Cleared entries stay allocated in the message and are taken again.
    message.clear_links();
    for (size_t i = 0; i < history.size(); ++i) {
        const LinkHistory::ExtendedLinkId& entry = history[i];
        Positioning::LinkHistory::ExtendedLinkId& out = *message.add_links();
        out.set_link_id(entry.m_Link.m_Id);
        out.set_link_direction(entry.m_Link.m_Direction);
        out.set_sequence(entry.m_Sequence);
        out.set_distance(narrowed(entry.m_Distance));
    }
    message.set_max_distance(narrowed(history.getMaxDistance()));
}

// Appending each entry at the oldest end keeps the order in which toLinkHistory() wrote them.
// Reading stops at the first entry the history refuses. Nothing is cleared first, so the history
// should be empty.
void PositioningConverter::fromLinkHistory(const Positioning::LinkHistory& message, LinkHistory& history) {
    for (const Positioning::LinkHistory::ExtendedLinkId& entry : message.links()) {
        LinkHistory::ExtendedLinkId in;
        in.m_Link = LinkKey{entry.link_id(), entry.link_direction()};
        in.m_Sequence = entry.sequence();
        in.m_Distance = entry.distance();
        if (!history.appendOldest(in)) {
            break;
        }
    }
    history.setMaxDistance(message.max_distance());
}

// The basic values are written for every candidate, the three histories only if their flag is set.
void PositioningConverter::toLinkPosition(const LinkPosition& candidate, Positioning::LinkPosition& message,
                                          uint32_t flags) {
    const LinkKey& key = candidate.getLinkKey();
    message.set_link_id(key.m_Id);
    message.set_link_direction(key.m_Direction);
    message.set_quality(narrowed(candidate.getQuality()));
    message.set_link_length(narrowed(candidate.getLinkLength()));
    message.set_offset(narrowed(candidate.getOffset()));
    message.set_offset_percent(narrowed(candidate.getOffsetPercent()));
    BaseConverter::toPosition(candidate.getPoint(), *message.mutable_position(), true);
    message.set_sequence(candidate.getSequence());
    message.set_value_9(candidate.getParentSequence());
    message.set_origin_sequence(candidate.getOriginSequence());
    message.set_dr_distance(narrowed(candidate.getDistance()));
    message.set_heading_difference(narrowed(candidate.getHeadingDifference()));
    message.set_state(static_cast<uint32_t>(candidate.getState()));
    message.set_heading(narrowed(candidate.getLinkHeading()));
    // Slope and correlations are set only when they are valid, so the reader can tell a missing
    // value from a real 0.
    if (candidate.isDelayedSlopeValid()) {
        message.set_value_19(narrowed(candidate.getDelayedSlope()));
    }
    double correlation = 0.0;
    if (candidate.getSlopeCorrelation(correlation)) {
        message.set_slope_correlation(narrowed(correlation));
    }
    if (candidate.getSpeedCorrelation(correlation)) {
        message.set_speed_correlation(narrowed(correlation));
    }
    if ((flags & kQualityHistory) != 0) {
        toValueHistory(candidate.qualityHistory(), *message.mutable_quality_history());
    }
    if ((flags & kHeadingGainHistory) != 0) {
        toValueHistory(candidate.headingGain(), *message.mutable_quality_delta_history());
    }
    if ((flags & kLinkHistory) != 0) {
        toLinkHistory(candidate.getLinkHistory(), *message.mutable_link_history());
    }
    // A factor of 0 adds no text. A factor of 0.25 is written as NEOF=0.25, and longer text is cut
    // to fit the buffer.
    if (candidate.getJunctionFactor() != 0.0) {
        char text[32];
        std::snprintf(text, sizeof(text), "NEOF=%.2f", candidate.getJunctionFactor());
        message.add_debug_string(text);
    }
}

// Returns null if the local map does not deliver the link, so callers must check. Slope, speed
// correlation and junction factor are not restored from the message.
LinkPositionPtr PositioningConverter::fromLinkPosition(const Positioning::LinkPosition& message,
                                                       ILocalMap& localMap) {
    LocalMap::LinkId id;
    id.set_id(message.link_id());
    id.set_direction(message.link_direction());
    const boost::shared_ptr<ILink> link = localMap.getLink(id);
    if (!link) {
        return LinkPositionPtr();
    }
    const LinkPositionPtr candidate = LinkPosition::create(message.sequence(), link, message.offset());
    LinkPosition& c = *candidate;
    // Sets the quality even for a message without a history. If one is present, it replaces this
    // value further down.
    c.qualityHistory().reset(message.quality());
    c.setOffsetPercent(message.offset_percent());
    c.setLinkPosition(BaseConverter::fromPosition(message.position()), message.heading());
    c.setSequences(message.value_9(), message.origin_sequence());
    // The message holds only the total distance, so the lateral and longitudinal parts start at 0.
    c.setDeviation(message.dr_distance(), 0.0, 0.0);
    c.setHeadingDifference(message.heading_difference());
    // The cast accepts any number. The range is checked in isSound().
    c.setState(static_cast<LinkPositionState>(message.state()));
    if (&message != &Positioning::LinkPosition::default_instance()) {
        if (message.has_quality_history()) {
            fromValueHistory(message.quality_history(), c.qualityHistory());
        }
        if (message.has_quality_delta_history()) {
            fromValueHistory(message.quality_delta_history(), c.headingGain());
        }
        if (message.has_link_history()) {
            fromLinkHistory(message.link_history(), c.linkHistory());
        }
    }
    return candidate;
}

// Checks that a received candidate holds finite numbers and a known state. The first problem found
// is the one reported. The reason is a string literal that the caller must not free, and it is set
// to null when the message is sound.
bool PositioningConverter::isSound(const Positioning::LinkPosition& message, const char** reason) {
    const char* why = nullptr;
    const Base::Position& position = message.position();
    if (!std::isfinite(message.quality()) || !std::isfinite(message.link_length()) ||
        !std::isfinite(message.offset()) || !std::isfinite(message.offset_percent()) ||
        !std::isfinite(message.dr_distance()) || !std::isfinite(message.heading_difference()) ||
        !std::isfinite(message.heading()) || !std::isfinite(position.latitude()) ||
        !std::isfinite(position.longitude()) || !std::isfinite(position.altitude())) {
        why = "a value is not finite";
    } else if (!finiteHistory(message.quality_history()) || !finiteHistory(message.quality_delta_history())) {
        why = "a value history is not finite";
    } else if (!std::isfinite(message.link_history().max_distance())) {
        why = "the link history is not finite";
    } else if (message.state() < static_cast<uint32_t>(LinkPositionState::kNormal) ||
               message.state() > static_cast<uint32_t>(LinkPositionState::kAdvice)) {
        // The range test relies on kNormal being the lowest state and kAdvice the highest. A new
        // state outside them would be refused.
        why = "unknown state";
    } else {
        // The entries are walked only after all cheaper checks have passed.
        for (const Positioning::LinkHistory::ExtendedLinkId& entry : message.link_history().links()) {
            if (!std::isfinite(entry.distance())) {
                why = "the link history is not finite";
                break;
            }
        }
    }
    if (reason != nullptr) {
        *reason = why;
    }
    return why == nullptr;
}

void PositioningConverter::toMapMatched(const MapMatchResult& result, Positioning::MapMatched& message,
                                        uint32_t flags) {
    BaseConverter::toHeader(result.m_Header, *message.mutable_header());
    BaseConverter::toPosition(result.m_Position, *message.mutable_position(), true);
    message.set_heading(narrowed(result.m_Heading));
    message.set_match_mode(result.m_MatchMode);
    message.set_flags(result.m_Flags);
    // Cleared before the null check so that a reused message does not keep candidates from an
    // earlier result.
    message.clear_link_positions();
    if (result.m_Candidates == nullptr) {
        return;
    }
    for (const LinkPositionPtr& candidate : *result.m_Candidates) {
        // Empty entries are left out, so positions in the message can differ from those in the
        // list.
        if (candidate) {
            toLinkPosition(*candidate, *message.add_link_positions(), flags);
        }
    }
}

}  // namespace ze::funit::positioning
