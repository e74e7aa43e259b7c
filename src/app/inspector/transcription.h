// The Captions tab's transcription block: the speech engine and model and
// the button that starts a transcription, or, while one runs, a spinner and
// its progress. The job itself is the editor's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transcribe/models.h"

namespace app::editor {
class Editor;
}

namespace app::inspector {

// The download size shown for a model, in MB: base 148, small 488, medium 1533.
uint32_t model_download_mb(whisper::Model model);
// A model as the model list shows it: "{} (downloaded)" or "{} ({} MB download)".
std::string model_entry(whisper::Model model, bool downloaded);

// The running job's text, from the progress in thousandths, whether the
// recogniser runs (the download is over), the chosen model (none: the
// platform recogniser) and whether that model's file is present.
std::string transcribe_status(uint32_t progress, bool recognising, std::optional<whisper::Model> model,
                              bool downloaded);

// The model the editor will transcribe with (none: the platform recogniser).
std::optional<whisper::Model> chosen_model(const editor::Editor& ed);

// The block, on the editor.
void transcribe_controls(editor::Editor& ed);

}  // namespace app::inspector
