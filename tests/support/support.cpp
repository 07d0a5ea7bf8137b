// Shared test fixtures live beside this file.
namespace zarn::test {}
