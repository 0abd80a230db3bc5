#pragma once
// The made tracks' prediction caches kept on disk, as the program keeps
// them, in a folder of the test's own while this lives; in memory again
// afterwards, also when the test failed half way.
#include "referee.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"

namespace tarvik::test {

struct PredictionFolder {
  TempDir dir;
  PredictionFolder() { app::engine::set_prediction_folder(dir.path); }
  ~PredictionFolder() { app::engine::set_prediction_folder({}); }
  PredictionFolder(const PredictionFolder&) = delete;
  PredictionFolder& operator=(const PredictionFolder&) = delete;
};

}  // namespace tarvik::test
