// The tool's exit statuses. Only the front end turns outcomes into these.
#pragma once

namespace velquor::cli {

enum ExitStatus : int {
  kExitSuccess = 0,  // run ended normally, help shown, or address found
  kExitFailure = 1,  // log not opened, a mode or its parameter checks failed
  kExitUsage = 2,    // an error in the options
};

}  // namespace velquor::cli
