// Fuzz target: arbitrary SQL text run as a script against a small MEMORY
// database (a table with a primary key, a few rows and an index). Engine and
// conversion errors are expected answers; a crash, a sanitizer report, a leak
// or a hang is a fault. Database file names in the text resolve inside an
// empty private folder (the target moves there at start), and texts that
// spell a path are skipped, so the target never touches files of its host.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXSubquery.h"
#include "platform/rtl/TempFiles.h"

namespace {

using namespace dbengine;

class TNoSleep : public ICVXSleeper {
public:
    void Sleep(std::int32_t) override {}
};

void Run(const std::u16string& Sql) {
    TCVXQuery q;
    q.SetDatabaseName(u"MEMORY");
    q.ParamCheck = true;
    q.SetSQL(Sql);
    for (int i = 0; i < q.ParamCount(); ++i) q.Params()[i].SetAsInteger(i);
    q.ExecSQL();
}

}  // namespace

// Runs before libFuzzer reads its arguments: corpus folders given relative to
// the starting folder become absolute, and crash files keep going there,
// before the target moves into its own empty folder.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    const std::filesystem::path start = std::filesystem::current_path();
    bool prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string a = (*argv)[i];
        if (a.rfind("-artifact_prefix=", 0) == 0) prefix = true;
        if (i > 0 && !a.empty() && a[0] != '-') a = std::filesystem::absolute(start / a).string();
        args.push_back(a);
    }
    if (!prefix) args.insert(args.begin() + 1, "-artifact_prefix=" + start.string() + "/");
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = pointers.data();
    static const std::filesystem::path folder = rtl::PrivateTempFolder() / "fuzz_sql_statements";
    std::filesystem::create_directories(folder);
    if (::chdir(folder.c_str()) != 0) std::abort();
    static TNoSleep sleeper;
    InstallBTreeIndexFactory();
    InstallSQLEngine();
    InstallSQLStatementEngine();
    InstallSelectStatements();
    SetUpdateSleeper(&sleeper);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.find_first_of("/\\~") != std::string::npos) return 0;
    const std::u16string text = rtl::AnsiToUnicode(bytes);
    TCVXComponentsScope scope;
    TCVXDatabase db;
    db.SetDatabaseName(u"MEMORY");
    db.Temporary = true;
    try {
        db.Open();
        Run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20) DEFAULT 'x', v INTEGER, d DATE, m BLOB,"
            u" INDEX iv (v DESC));"
            u"INSERT INTO t VALUES (1, 'a', 10, DATE '2024-03-01', 'blob'), (2, NULL, NULL, NULL, NULL),"
            u" (3, 'c', 30, DATE '1999-12-31', 7)");
    } catch (const rtl::Exception&) {
        return 0;
    }
    // Correlated subqueries nested in each other run once per row of every
    // level: bound the runs so that an input stays well within its time.
    SetSubqueryRunBudget(300);
    try {
        Run(text);
    } catch (const rtl::Exception&) {
    }
    SetSubqueryRunBudget(-1);
    return 0;
}
