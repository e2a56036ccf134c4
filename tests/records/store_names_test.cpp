// A server store in messages and errors: its host, port, database and user,
// never a password, whichever form of address carries it.
#include <gtest/gtest.h>

#include "records/sql_connection.h"
#include "tests/records/store_backends.h"

namespace upg::records {
namespace {

TEST(StoreNamesTest, ServerIsShownByHostPortDatabaseAndUserOnly) {
  struct Case {
    std::string url;
    std::vector<std::string> shown;
  } cases[] = {
      {"postgresql:///line?host=/run/pg&password=s3cret&user=flash", {"database line", "on /run/pg", "as flash"}},
      {"postgresql://flash:s3cret@dbhost:5433/line", {"database line", "on dbhost port 5433", "as flash"}},
      {"postgres://flash@dbhost/line?sslmode=require&password=s3cr%65t", {"database line", "on dbhost", "as flash"}},
      {"postgresql://dbhost/line?application_name=s3cret", {"database line", "on dbhost"}},
      {"postgresql://flash:s3cr%zzet@dbhost/line", {"cannot read"}},  // libpq refuses the address
      {"postgresql://flash:s3cret@[::1/line", {"cannot read"}},
      {"line.db", {"line.db"}},
  };
  for (const Case& c : cases) {
    const std::string shown = StoreDisplayName(c.url);
    for (const std::string& part : c.shown) EXPECT_NE(shown.find(part), std::string::npos) << c.url << ": " << shown;
    EXPECT_EQ(shown.find("s3cr"), std::string::npos) << c.url << ": " << shown;
    EXPECT_EQ(shown.find("password"), std::string::npos) << c.url << ": " << shown;
    EXPECT_EQ(shown.find("sslmode"), std::string::npos) << c.url << ": " << shown;
  }
}

// libpq's own complaints quote the address, or the part of it that it could
// not read: none of them may carry the password out.
TEST(StoreNamesTest, ConnectionErrorsNeverCarryThePassword) {
  const std::string folder = test::TempFolder("nopg");  // no server listens here
  const std::string cases[] = {
      "postgresql:///nodb?host=" + folder + "&user=upg&password=s3cret",
      "postgresql://upg:s3cret@/nodb?host=" + folder,
      "postgresql://upg:s3cr%65t@/nodb?host=" + folder,
      "postgresql:///nodb?host=" + folder + "&password=s3cr%zzet",  // a broken escape in the password
      "postgresql:///nodb?host=" + folder + "&password=s3cret=x",   // a second '='
      "postgresql://upg:s3cret@[::1/nodb",                          // a broken IPv6 host
      "postgresql://upg:s3cret@host:port:x/nodb",
      "postgresql:///nodb?host=" + folder + "&passwrd=s3cret",       // no such setting
  };
  for (const std::string& url : cases) {
    try {
      OpenPostgres(url);
      ADD_FAILURE() << url << " connected";
    } catch (const StoreError& e) {
      const std::string why = e.what();
      EXPECT_EQ(why.find("s3cr"), std::string::npos) << url << ": " << why;
      EXPECT_NE(why.find("cannot connect"), std::string::npos) << url << ": " << why;
    }
  }
}

}  // namespace
}  // namespace upg::records
