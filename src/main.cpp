#include "lib/app.h"

int main(int argc, char** argv) { return corvalith::lib::app_run(argc, argv); }
