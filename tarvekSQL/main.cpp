#include "tarvekSQL/console.h"
#include "tarvekSQL/run_frame.h"

int main(int argc, char** argv) {
  setUpConsole();
  int status = runTarvek(argc, argv);
  flushMessages();
  return status;
}
