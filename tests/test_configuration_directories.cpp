// Configuration files that exist under their name but are no readable file.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

// A directory standing where a configuration file belongs cannot be read as
// one; it must not leave the previous values in place and report success.
TEST(ConfigurationDirectoryDeathTest, DirectoryInPlaceOfAFileCannotBeOpened) {
    const char* const names[] = {"__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        korvu::test::ScopedWorkDir dir;
        korvu::test::writeDefaultConfigs();
        std::remove(name);
        ASSERT_EQ(::mkdir(name, 0755), 0);
        auto s = korvu::test::quietSimulation();
        EXPECT_FATAL(korvu::test::removeAtExit(dir.path()); s->configure(), std::string(" Configuring KORVU ...  Unable to open ") + name + "\n");
        ::rmdir(name);
    }
}
