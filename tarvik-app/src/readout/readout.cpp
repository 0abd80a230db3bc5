// The readout build: status, activity, diagnostics, lists, queue, jobs and
// cover keys, copied from the model under its lock; the focused track's keys
// last (readout_focus.cpp).
#include "tarvik/app/readout/readout.hpp"


#include "tarvik/app/engine/cover.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/probe.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_focus.hpp"
#include "tarvik/app/release/cover_warnings.hpp"
#include "tarvik/app/runtime/self_test_env.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::readout {

namespace {

// An empty string means the action is allowed.
std::string refusal(const core::Result<void>& rule) { return rule ? std::string() : rule.error(); }

std::uint64_t running_count(const std::vector<model::TrackEntry>& tracks) {
  std::uint64_t n = 0;
  for (const model::TrackEntry& track : tracks) n += is_running(track.state) ? 1 : 0;
  return n;
}

// Why the focused track's sound cannot be used; empty when it can.
std::string disabled_reason(const model::Model& m, const std::string& busy_what) {
  // Without a session an empty list asks for files and a filled one asks for a choice. A focus
  // past the end of the list counts as no focus.
  if (!m.session) {
    const bool valid_focus = m.focused && *m.focused < m.tracks.size();
    if (!valid_focus && m.tracks.empty()) return "drop files on the window, or choose them";
    return "choose a track from the list to hear it";
  }
  if (m.session->analysis) return {};
  return core::text::format(
      "no master yet — {}. Playing the input works; A/B, the controls, verify and export need the master.",
      m.busy ? busy_what : std::string("the analysis has not run"));
}

void status_keys(const model::Model& m, Readout& out) {
  out.busy = m.busy.has_value();
  if (m.busy) {
    // While masters are being made, the sentence is worked out afresh from the track states. With
    // none running the stored sentence is kept, as `running_sentence` would say that every track
    // is made.
    out.busy_what = m.making && running_count(m.tracks) > 0 ? m.running_sentence() : m.busy->first;
    out.busy_seconds = runtime::elapsed_s(m.busy->second);
  }
  if (m.session && m.session->progress) {
    // Stage, fraction and passes are taken from a single read of the progress rather than three
    // separate ones.
    const auto reading = m.session->progress->read();
    out.busy_stage = reading.stage;
    out.busy_fraction = reading.fraction;
    out.busy_pass = reading.passes;
  }
  out.seq = m.readout_seq;
  out.loading = m.loading;
  out.exporting = m.exporting;
  out.error = m.error;
}

void diagnostics_keys(const model::Model& m, Readout& out) {
  out.region_reads = m.region_reads;
  out.file_reads = m.file_reads;
  // These counters are shared by the whole program and not held in the model. Relaxed loads are
  // enough, since no other data is read on the strength of their values.
  out.decodes = engine::DECODES.load(std::memory_order_relaxed);
  out.reference_reads = engine::REFERENCE_READS.load(std::memory_order_relaxed);
  out.last_read_ms = m.last_read_ms;
  out.last_render_ms = m.last_render_ms;
  out.last_pack_ms = m.last_pack_ms;
  out.last_render_branch = m.last_render_branch;
  out.last_render_processed_s = m.last_render_processed_s;
  out.preview_renders = m.preview_renders;
  out.applies = m.applies;
  for (const model::TrackEntry& track : m.tracks) {
    if (!track.loaded) continue;
    const core::AudioBuffer& held = track.loaded->buffer;
    // Eight bytes a sample, in decimal megabytes: two channels of 2,880,000 samples count as
    // 46.08.
    out.held_mb += static_cast<double>(held.channels.size() * held.len() * 8) / 1e6;
    ++out.held_tracks;
  }
  if (!m.session) return;
  const model::Session& s = *m.session;
  out.analysis_seconds = s.analysis_seconds;
  out.last_release = s.last_release;
  if (s.loaded) {
    out.held_from = s.loaded->region_start;
    // One past the last held frame: a region starting at 1000 with 500 frames ends at 1500.
    out.held_to = s.loaded->region_start + s.loaded->buffer.len();
  }
  if (s.analysis) {
    out.analysis_frames = s.analysis->frames;
    out.cache_mb = static_cast<double>(s.analysis->cache_bytes()) / 1e6;
  }
}

void queue_keys(const model::Model& m, Readout& out) {
  out.making = m.making;
  out.stop_requested = m.stop_requested;
  out.made = m.made;
  out.running = running_count(m.tracks);
  out.jobs = m.workers();
  out.jobs_words = m.workers_words();
  out.queue_note = m.queue_note;
  out.add_note = m.add_note;
  if (!m.make_started) return;
  // Once the final duration is stored it is shown unchanged; until then the clock runs on from the
  // start.
  out.queue_seconds = m.make_seconds ? *m.make_seconds : runtime::elapsed_s(*m.make_started);
  const std::uint64_t count = m.tracks.size();
  // After a stop request only the tracks already running are still to come. Otherwise it is the
  // rest of the list, held at 0 because the unsigned subtraction would wrap if more were made than
  // are listed.
  const std::uint64_t remaining = m.stop_requested ? out.running : (count > m.made ? count - m.made : 0);
  // The average wall time per finished track, times those left: 3 made in 90 s with 5 to go gives
  // 150 s. Tracks made side by side are already reflected in that average. Before the first is
  // made there is no estimate.
  if (m.made > 0 && remaining > 0)
    out.queue_remaining_s = out.queue_seconds / static_cast<double>(m.made) * static_cast<double>(remaining);
}

void cover_keys(const model::Model& m, Readout& out) {
  // The cover's bytes are shared: this copies a pointer, not the image.
  out.metadata = m.metadata;
  out.cover_bytes = m.metadata.cover.size();
  // With no readable image, the size and the warnings keep their initial values.
  if (const auto size = engine::image_size(m.metadata.cover.bytes())) {
    out.cover_size = std::array<std::uint32_t, 2>{size->width, size->height};
    out.cover_warnings = release::cover_warnings(size->width, size->height);
  }
}

// All the reasons and costs come from one gate, so they describe the same moment.
void activity_keys(const model::Model& m, Readout& out) {
  const model::flow::Gate gate = m.gate();
  out.to_target_reason = refusal(model::flow::can_choose_target(gate));
  out.to_work_reason = refusal(model::flow::can_work(gate));
  out.moves_reason = model::flow::moves_reason(gate);
  out.busy_reason = model::flow::busy_reason(gate);
  out.list_cost = model::flow::list_cost(gate);
  out.remove_cost = model::flow::remove_cost(gate);
  out.target_cost = model::flow::target_cost(gate);
  // The order decides when several hold: an export hides a make, and a make hides masters that
  // already exist.
  out.state = gate.exporting ? "exporting" : gate.making ? "making" : gate.masters_exist ? "made" : "idle";
  // Reads `busy_what`, so `status_keys` must have run on the same readout before.
  out.disabled_reason = disabled_reason(m, out.busy_what);
}

}  // namespace

// The caller holds the model's lock throughout. The steps share one readout, and `activity_keys`
// depends on what `status_keys` wrote.
Readout build_readout(const model::Model& m) {
  Readout out;
  status_keys(m, out);
  // Assigns only the self-test base part of the readout, so the status keys filled just before are
  // kept.
  static_cast<runtime::SelfTestKeys&>(out) = runtime::read_self_test_keys();
  diagnostics_keys(m, out);
  out.tracks = track_rows(m);
  out.flagged = flagged_rows(m.flagged);
  out.read_extensions = engine::read_extensions();
  if (m.focused) out.focused = *m.focused;
  out.release = readout::release_panel(m);
  queue_keys(m, out);
  cover_keys(m, out);
  activity_keys(m, out);
  fill_focused(m, out);
  return out;
}

}  // namespace tarvik::app::readout
