#include "app/options.h"
#include "app/run.h"

int main(int argc, char** argv)
{
    optionsParse(argc, argv);
    return runSequence();
}
