// The executable: the site's route table, run by the program's start-up.
#include "app.hpp"
#include "router.hpp"

int main(int, char**) {  // arguments are ignored
    return velmora::run_program(velmora::build_router);
}
