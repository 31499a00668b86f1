#pragma once
// The start-up both programs run on their loader thread, as named steps: the model
// made and handed over, the printer connected and its information read; on the CHDU
// line the certificate checked, the authentication data read and the unsent receipts
// sent. Each step names itself through the caption hook (the windowed program's
// welcome panel); failures go to the user interface. What the caller does at the end
// (readiness from the tray state, the end of the welcome panel) follows the result.
#include "app/ModelSlot.h"
#include "foundation/UserInterface.h"

#include <functional>
#include <memory>
#include <string>

class Clock;

namespace orvik::zk7300::app {

struct StartUpSteps {
    // Makes the model (its constructor runs the model's own start-up).
    std::function<std::unique_ptr<bll::ModelPort>()> makeModel;
    // The model handed to the windows (location callback, setModel); may be empty.
    std::function<void(bll::ModelPort&)> handOver;
    // The caption of the step now running (CP1250); may be empty.
    std::function<void(const std::string&)> caption;
    // The authentication data read from the CHDU and shown (the settings window);
    // may be empty.
    std::function<void(bll::ModelPort&)> loadAuth;
    // Whether the program is stopping: the remaining steps are skipped.
    std::function<bool()> stopping;
    Clock* clock = nullptr;       // "now" of the certificate check (default: ClockLocator)
    std::string programFolder;    // service.org of the expiry notices
};

enum class StartUpResult {
    Loaded,  // every step ran (failures of the later steps were reported)
    Failed   // the model could not be made or the printer step failed (reported)
};

// Runs on the loader thread. Never throws: an FmException is reported as it is, any
// other exception as -999.
StartUpResult runStartUp(const StartUpSteps& steps, ModelSlot& model, UserInterface& ui);

}  // namespace orvik::zk7300::app
