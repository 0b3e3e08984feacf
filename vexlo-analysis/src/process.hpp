// What one worker does with one file: store the row of a file handed over by
// a scan, then for a still photo compute its content keys, check whether it
// is a copy, decode it once and make the grid thumbnail, the embedding, the
// faces and the artwork decisions from that one picture; for a video, grab
// frames instead. Only the row, the content keys, the duplicate flags and the
// thumbnail are written here; the rest is in the Outcome for the storing thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/work_item.hpp"

namespace vexlo::analysis {

struct Shared;
struct IntakeEntry;

struct Analysed {
    std::optional<Result<std::vector<float>>> picture_vector;     // none without an embedder
    std::optional<Result<std::vector<core::NewFace>>> new_faces;  // none without a face engine
    std::vector<std::vector<float>> frame_vectors;                // a video's per-frame vectors
    std::vector<std::optional<bool>> face_art;                    // per new face; empty when not checked
    std::vector<std::pair<std::int64_t, bool>> art_decisions;     // faces stored earlier
};

struct Outcome {
    enum class Kind : std::uint8_t { Analysed, Skipped, Unreadable, Duplicate };
    Kind kind = Kind::Skipped;
    Analysed analysed;
};

struct ArtPair {
    std::shared_ptr<const Embedder> embedder;
    std::shared_ptr<const ArtIndex> index;
};

// The engines one file gets (chosen by the worker from the item's needs).
struct Engines {
    std::shared_ptr<const Embedder> embedder;
    std::shared_ptr<const FaceEngine> faces;
    std::optional<ArtPair> art;
};

using Bytes = core::Result<std::vector<std::uint8_t>>;

// Local photos this large are never held whole: their metadata, content keys
// and picture are each read from the path as they need, so a file of any size
// takes the same small memory.
inline constexpr std::uint64_t kStreamedBytes = 16ull << 20;

// What a reader hands a worker for a photo: the whole file or the read's
// error, or for a large local file nothing yet (`from_path`).
struct Contents {
    Bytes bytes = std::vector<std::uint8_t>{};
    bool from_path = false;
};

// (photo id, outcome); `entry` is the intake entry of a scan hand-over. The
// bytes are let go as soon as the picture is decoded, so a worker does not
// hold the file while the models run.
std::pair<std::int64_t, Outcome> process_one(Shared& shared, const index::WorkItem& item, const IntakeEntry* entry,
                                             Contents&& contents, const Engines& engines);

// The whole file (a cloud item: its cached preview), with the work and cloud
// meters told; a library file is read beneath its folder.
Bytes read_watched(const core::LibraryPath& file);
// A photo's contents: read whole, or left to the file when it is large and local.
Contents read_contents(const core::LibraryPath& file);

// The detected faces with their embeddings, in detection order.
Result<std::vector<core::NewFace>> find_faces(const FaceEngine& engine, const image::Picture& picture);

// The embedding input: shorter side reduced to 256 pixels (rounded), or the picture itself.
image::Picture embedding_input(const image::Picture& picture);

}  // namespace vexlo::analysis
