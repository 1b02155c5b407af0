// VQXSrvc, the paging service: run in the foreground by the service manager, or installed and
// removed with --install and --uninstall.
#include "service/servicemain.h"

int main(int argc, char **argv) { return vqx::VQXSrvcMain(argc, argv); }
