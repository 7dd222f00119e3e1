// The torvex program.
#include "app/program/ZvApplicationOMBREL.h"

// The application lives on the stack, so its destructor runs after Run returns.
int main(int argc, char** argv)
{
    ZvApplicationOMBREL application;
    return application.Run(argc, argv);
}
