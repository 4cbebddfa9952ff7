#pragma once

// Tests name the shared helpers of qvl::test as test::X, also from inside a folder's namespace,
// while some folders keep helpers of their own in qvl::<folder>::test. In a batch of sources
// compiled as one (a unity build), once one file has opened qvl::<folder>::test, test::X in a
// later file of that folder looks only there. Each such namespace sees qvl::test's names, so
// test::X finds a shared helper through either.
namespace qvl::test {}

#define QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(folder) \
    namespace qvl::folder::test { \
    using namespace qvl::test; \
    }

QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(audio)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(bot)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(client)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(content)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(environment)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(lua)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(network)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(server)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(simulation)
QVL_FOLDER_TESTS_SEE_SHARED_HELPERS(vehicles)

#undef QVL_FOLDER_TESTS_SEE_SHARED_HELPERS
