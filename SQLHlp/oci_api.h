// The part of the Oracle Call Interface (OCI) that the Oracle backend uses, declared here from
// Oracle's public OCI documentation, and the loader that finds the client library at run time.
//
// The client library is never linked: loadOciLibrary() opens it when the first Oracle CONNECT
// needs it and resolves the entry points below into one table of function pointers, OciApi. The
// library stays loaded until the process ends; a session must be closed before that (see
// SQLHlp/database_session.h), so that no OCI call runs while the process is being torn down.
//
// Where the loader looks, in this order:
//   1. TARVEK_OCI_LIBRARY, when set and not empty: a full path to the client library;
//   2. libclntsh.so, then libclntsh.so.23.1, .21.1, .19.1, .18.1, .12.1, .11.1, each first through
//      the loader's own search path (LD_LIBRARY_PATH, the cache) and then in $ORACLE_HOME/lib
//      (oci.dll on Windows, through the system's search path and %ORACLE_HOME%\bin).
// A library that loads but lacks one of the required entry points is closed again and the search
// goes on. A file whose headers show it cut short or damaged (SQLHlp/library_file_check.h) is
// passed over as well, before the system's loader sees it: the named file, every file in
// ORACLE_HOME, and the file that a bare name's search leads to where this process can tell it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oci {

// OCI's scalar types, as the documentation names them.
using sword = int;
using ub1 = std::uint8_t;
using sb2 = std::int16_t;
using ub2 = std::uint16_t;
using sb4 = std::int32_t;
using ub4 = std::uint32_t;
using OraText = unsigned char;

// The handles are opaque: the backend only passes their addresses on.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCISnapshot;

// Return codes of the OCI calls.
constexpr sword kSuccess = 0;             // OCI_SUCCESS
constexpr sword kSuccessWithInfo = 1;     // OCI_SUCCESS_WITH_INFO: done, a warning to read
constexpr sword kNoData = 100;            // OCI_NO_DATA: a query found no (more) rows
constexpr sword kError = -1;              // OCI_ERROR: the error handle holds the ORA number
constexpr sword kInvalidHandle = -2;      // OCI_INVALID_HANDLE
constexpr sword kNeedData = 99;           // OCI_NEED_DATA
constexpr sword kStillExecuting = -3123;  // OCI_STILL_EXECUTING

// Modes, handle types and data types.
constexpr ub4 kDefault = 0;             // OCI_DEFAULT
constexpr ub4 kHtypeEnv = 1;            // OCI_HTYPE_ENV
constexpr ub4 kHtypeError = 2;          // OCI_HTYPE_ERROR
constexpr ub4 kHtypeSvcCtx = 3;         // OCI_HTYPE_SVCCTX
constexpr ub4 kHtypeStmt = 4;           // OCI_HTYPE_STMT
constexpr ub4 kNtvSyntax = 1;           // OCI_NTV_SYNTAX: the server's own SQL syntax
constexpr ub4 kExactFetch = 0x02;       // OCI_EXACT_FETCH: more rows than asked for is ORA-01422
constexpr ub4 kLogon2StmtCache = 0x04;  // OCI_LOGON2_STMTCACHE: the session keeps a statement cache
constexpr ub2 kSqltStr = 5;             // SQLT_STR: a NUL-terminated character string
// The call timeout of a service context (Oracle 18c and later): the longest a round trip to the
// server may take, in milliseconds as a ub4; 0 waits for ever. A call past it fails with
// ORA-03156. An older client refuses the attribute (ORA-24315: illegal attribute type).
constexpr ub4 kAttrCallTimeout = 531;  // OCI_ATTR_CALL_TIMEOUT
// The character set id of WE8MSWIN1252, the booking file's Windows-1252.
constexpr ub2 kCharsetWe8MsWin1252 = 178;

// The entry points, with the signatures of the OCI documentation (dvoid is void).
using EnvNlsCreateFn = sword (*)(OCIEnv** envhpp, ub4 mode, void* ctxp,
                                 void* (*malocfp)(void* ctxp, std::size_t size),
                                 void* (*ralocfp)(void* ctxp, void* memptr, std::size_t newsize),
                                 void (*mfreefp)(void* ctxp, void* memptr), std::size_t xtramemsz,
                                 void** usrmempp, ub2 charset, ub2 ncharset);
using HandleAllocFn = sword (*)(const void* parenth, void** hndlpp, ub4 type,
                                std::size_t xtramem_sz, void** usrmempp);
using HandleFreeFn = sword (*)(void* hndlp, ub4 type);
using ErrorGetFn = sword (*)(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                             OraText* bufp, ub4 bufsiz, ub4 type);
using Logon2Fn = sword (*)(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp,
                           const OraText* username, ub4 uname_len, const OraText* password,
                           ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode);
using LogoffFn = sword (*)(OCISvcCtx* svchp, OCIError* errhp);
using StmtPrepare2Fn = sword (*)(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp,
                                 const OraText* stmttext, ub4 stmt_len, const OraText* key,
                                 ub4 keylen, ub4 language, ub4 mode);
using StmtReleaseFn = sword (*)(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen,
                                ub4 mode);
using BindByNameFn = sword (*)(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp,
                               const OraText* placeholder, sb4 placeh_len, void* valuep,
                               sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep,
                               ub4 maxarr_len, ub4* curelep, ub4 mode);
using DefineByPosFn = sword (*)(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                                void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                                ub2* rcodep, ub4 mode);
using StmtExecuteFn = sword (*)(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                ub4 mode);
using TransCommitFn = sword (*)(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
using TransRollbackFn = sword (*)(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
using AttrSetFn = sword (*)(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size,
                            ub4 attrtype, OCIError* errhp);
using ClientVersionFn = void (*)(sword* major_version, sword* minor_version, sword* update_num,
                                 sword* patch_num, sword* port_update_num);

// The loaded client: every required entry point is set; clientVersion may be null (clients before
// 10.2 lack it).
struct OciApi {
  std::string libraryPath;  // the file that was loaded, as it was asked for
  EnvNlsCreateFn envNlsCreate = nullptr;
  HandleAllocFn handleAlloc = nullptr;
  HandleFreeFn handleFree = nullptr;
  ErrorGetFn errorGet = nullptr;
  Logon2Fn logon2 = nullptr;
  LogoffFn logoff = nullptr;
  StmtPrepare2Fn stmtPrepare2 = nullptr;
  StmtReleaseFn stmtRelease = nullptr;
  BindByNameFn bindByName = nullptr;
  DefineByPosFn defineByPos = nullptr;
  StmtExecuteFn stmtExecute = nullptr;
  TransCommitFn transCommit = nullptr;
  TransRollbackFn transRollback = nullptr;
  AttrSetFn attrSet = nullptr;
  ClientVersionFn clientVersion = nullptr;
};

// What a failed search tried: each file with the loader's reason, in the order tried.
struct LoadFailure {
  struct Attempt {
    std::string file;
    std::string reason;
  };
  std::vector<Attempt> attempts;
};

// The files to try, in order, for the current environment (TARVEK_OCI_LIBRARY, ORACLE_HOME):
// each of the client's file names (libclntsh.so and its versioned names; oci.dll on Windows) as
// the loader searches for it, then in ORACLE_HOME's folder of libraries (lib, bin on Windows).
std::vector<std::string> candidateLibraries();

// The environment variable whose folders the system's loader searches for the client library:
// LD_LIBRARY_PATH, or PATH on Windows.
const char* librarySearchVariable();

// The files of candidateLibraries() in a few words, for messages: "TARVEK_OCI_LIBRARY=/x, then
// libclntsh.so and libclntsh.so.{23,21,19,18,12,11}.1 through the loader's search path and in
// /u01/app/oracle/lib".
std::string searchedFiles();

// Returns the loaded client, loading it on the first call that succeeds; later calls return the
// same table. Returns nullptr when no candidate loads, with each attempt in failure. A failed
// search is not remembered: the next call searches again.
const OciApi* loadOciLibrary(LoadFailure* failure);

// The client loaded so far, or nullptr; never loads one.
const OciApi* loadedOciLibrary();

// For messages: the loaded library as it was asked for, the file the loader found for it, and the
// client's version where the library tells it ("libclntsh.so (/opt/oracle/libclntsh.so), client
// version 19.3.0.0.0"); empty when no client is loaded.
std::string loadedClientDescription();

}  // namespace oci
