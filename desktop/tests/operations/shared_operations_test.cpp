/*
 * Checks two lookups that answer with a value or a ready message: a workspace id by name, and the
 * path of the browser host program. The first runs on a migrated store in a temporary folder, the
 * second on a headless shell whose resource folder is filled step by step.
 */
#include "desktop/operations/shared_operations.hpp"

#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SharedOperations, WorkspacesAreFoundByTheirExactName) {
  tarvo::testing::TempDir dir;
  auto store = store::open_store_at(dir / "tarvo.db");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store::migrate_store(*store).has_value());
  auto created = store::repo_create_workspace(*store, "Research");
  ASSERT_TRUE(created.has_value()) << created.error().message();

  EXPECT_EQ(workspace_by_name_or_message(*store, "Research").value(), created->id);
  EXPECT_EQ(workspace_by_name_or_message(*store, "research").error(), "workspace 'research' not found");
  // Without the table the query itself fails. The plural "workspaces" in the message tells this
  // from the not-found text, which has only the singular.
  ASSERT_TRUE(store->connection.execute("DROP TABLE workspaces").has_value());
  const auto broken = workspace_by_name_or_message(*store, "Research");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("workspaces"), std::string::npos) << broken.error();
}

TEST(SharedOperations, TheBrowserHostMustBeARegularFile) {
  tarvo::testing::TempDir dir;
  platform::HeadlessShell shell;
  const fs::path helpers = dir / "Helpers";
  const fs::path host = helpers / "tarvo-browser-host";
  const std::string missing(kBrowserHostMissing);

  EXPECT_EQ(browser_host_exe_path(shell).error(), missing);  // no resource folder
  shell.set_resource_dir(dir.path());
  EXPECT_EQ(browser_host_exe_path(shell).error(), missing);

  // Puts a folder where the program belongs. Removing it keeps the Helpers folder for the next
  // steps.
  fs::create_directories(host);
  EXPECT_EQ(browser_host_exe_path(shell).error(), missing);
  fs::remove(host);

  std::ofstream(dir / "elsewhere") << "binary";
  // The link leads to a regular file and is still refused, so the check looks at the entry itself
  // and does not follow it.
  fs::create_symlink(dir / "elsewhere", host);
  EXPECT_EQ(browser_host_exe_path(shell).error(), missing);
  fs::remove(host);

  std::ofstream(host) << "binary";
  EXPECT_EQ(browser_host_exe_path(shell).value(), host);
}

}  // namespace
}  // namespace tarvo::desktop
