// The front end: clang-14 run in a subprocess on files in a private temporary directory, with
// arguments built only from the checked OpenCL options (no shell is involved).
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "module_internal.h"

extern char** environ;

namespace clc {
namespace {

constexpr const char* kClang = "clang-14";

// Options taking their value as the next word or glued to them.
const char* const kValueOptions[] = {"-D", "-I"};

// What a flag option does here: reach the front end; need nothing on this device (a hint it
// honours anyway); or fail the compile, as OpenCL has it for an option the device cannot honour.
enum class Use
{
	kFrontEnd,
	kNothing,
	kFail,
};
struct FlagOption
{
	const char* pszName;
	Use eUse;
	const char* pszFailure;  // the log line of kFail
};
// Every option OpenCL 1.2 defines for a compile or build, with the optimisation and debug levels.
// The device has no denormals (denorms are zero in any case) and its single-precision divide and
// sqrt are not correctly rounded (CL_DEVICE_SINGLE_FP_CONFIG); strict aliasing is a hint.
const FlagOption kFlagOptions[] = {
	{"-cl-single-precision-constant", Use::kFrontEnd, nullptr},
	{"-cl-denorms-are-zero", Use::kNothing, nullptr},
	{"-cl-fp32-correctly-rounded-divide-sqrt", Use::kFail,
	 "error: -cl-fp32-correctly-rounded-divide-sqrt: the device's single-precision divide and sqrt are not "
	 "correctly rounded\n"},
	{"-cl-opt-disable", Use::kFrontEnd, nullptr},
	{"-cl-strict-aliasing", Use::kNothing, nullptr},
	{"-cl-mad-enable", Use::kFrontEnd, nullptr},
	{"-cl-no-signed-zeros", Use::kFrontEnd, nullptr},
	{"-cl-unsafe-math-optimizations", Use::kFrontEnd, nullptr},
	{"-cl-finite-math-only", Use::kFrontEnd, nullptr},
	{"-cl-fast-relaxed-math", Use::kFrontEnd, nullptr},
	{"-cl-kernel-arg-info", Use::kFrontEnd, nullptr},
	{"-w", Use::kFrontEnd, nullptr},
	{"-Werror", Use::kFrontEnd, nullptr},
	{"-g", Use::kFrontEnd, nullptr},
	{"-O0", Use::kFrontEnd, nullptr},
	{"-O1", Use::kFrontEnd, nullptr},
	{"-O2", Use::kFrontEnd, nullptr},
	{"-O3", Use::kFrontEnd, nullptr},
	{"-cl-std=CL1.0", Use::kFrontEnd, nullptr},
	{"-cl-std=CL1.1", Use::kFrontEnd, nullptr},
	{"-cl-std=CL1.2", Use::kFrontEnd, nullptr},
};

const FlagOption* FindFlagOption(const std::string& sWord)
{
	for (const FlagOption& sOption : kFlagOptions)
	{
		if (sWord == sOption.pszName)
		{
			return &sOption;
		}
	}
	return nullptr;
}
// Options of a link that the module honours or ignores.
const char* const kLinkOptions[] = {"-create-library", "-enable-link-options", "-cl-denorms-are-zero",
                                    "-cl-no-signed-zeros", "-cl-unsafe-math-optimizations",
                                    "-cl-finite-math-only", "-cl-fast-relaxed-math"};

std::vector<std::string> Words(const std::string& sText)
{
	std::istringstream sStream(sText);
	std::vector<std::string> asWords;
	for (std::string sWord; sStream >> sWord;)
	{
		asWords.push_back(sWord);
	}
	return asWords;
}

template <size_t N>
bool OneOf(const std::string& sWord, const char* const (&apszNames)[N])
{
	for (const char* pszName : apszNames)
	{
		if (sWord == pszName)
		{
			return true;
		}
	}
	return false;
}

bool IsUnrollThreshold(const std::string& sWord)
{
	static const std::string kPrefix = "-unroll-threshold=";
	return sWord.size() > kPrefix.size() && sWord.compare(0, kPrefix.size(), kPrefix) == 0 &&
	       sWord.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

// A name a header may be written to inside the temporary directory: relative, without "..".
bool SafeHeaderName(const std::string& sName)
{
	if (sName.empty() || sName[0] == '/')
	{
		return false;
	}
	std::istringstream sStream(sName);
	for (std::string sPart; std::getline(sStream, sPart, '/');)
	{
		if (sPart.empty() || sPart == "." || sPart == "..")
		{
			return false;
		}
	}
	return true;
}

bool WriteFile(const std::string& sPath, const std::string& sText)
{
	std::ofstream sFile(sPath, std::ios::binary);
	sFile.write(sText.data(), std::streamsize(sText.size()));
	return bool(sFile);
}

std::string ReadFile(const std::string& sPath)
{
	std::ifstream sFile(sPath, std::ios::binary);
	std::ostringstream sText;
	sText << sFile.rdbuf();
	return sText.str();
}

// Makes the directories of a relative path below sRoot.
bool MakeParents(const std::string& sRoot, const std::string& sName)
{
	for (size_t uiAt = sName.find('/'); uiAt != std::string::npos; uiAt = sName.find('/', uiAt + 1))
	{
		const std::string sDir = sRoot + "/" + sName.substr(0, uiAt);
		if (mkdir(sDir.c_str(), 0700) != 0 && errno != EEXIST)
		{
			return false;
		}
	}
	return true;
}

int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*) { return remove(pszPath); }

// A private directory removed with everything in it when the object goes.
class TempDir
{
public:
	TempDir()
	{
		const char* pszBase = getenv("TMPDIR");
		std::string sTemplate = std::string(pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp") +
		                        "/clcompiler.XXXXXX";
		std::vector<char> acPath(sTemplate.begin(), sTemplate.end());
		acPath.push_back('\0');
		if (mkdtemp(acPath.data()) != nullptr)
		{
			m_sPath = acPath.data();
		}
	}
	~TempDir()
	{
		if (m_sPath.empty())
		{
			return;
		}
		// Only this module's files are in it; links are removed, never followed.
		nftw(m_sPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
	}
	const std::string& Path() const { return m_sPath; }

private:
	std::string m_sPath;
};

// Runs the front end with its standard error in sErrPath: the exit status, or -1 when it could not run.
int RunClang(const std::vector<std::string>& asArgs, const std::string& sErrPath)
{
	std::vector<char*> apszArgs;
	apszArgs.push_back(const_cast<char*>(kClang));
	for (const std::string& sArg : asArgs)
	{
		apszArgs.push_back(const_cast<char*>(sArg.c_str()));
	}
	apszArgs.push_back(nullptr);
	posix_spawn_file_actions_t sActions;
	posix_spawn_file_actions_init(&sActions);
	posix_spawn_file_actions_addopen(&sActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&sActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&sActions, STDERR_FILENO, sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	pid_t iPid = 0;
	const int iSpawn = posix_spawnp(&iPid, kClang, &sActions, nullptr, apszArgs.data(), environ);
	posix_spawn_file_actions_destroy(&sActions);
	if (iSpawn != 0)
	{
		return -1;
	}
	int iStatus = 0;
	while (waitpid(iPid, &iStatus, 0) < 0 && errno == EINTR)
	{
	}
	return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

}  // namespace

int32_t ParseCompileOptions(const std::string& sOptions, std::vector<std::string>* pasArgs, std::string* psLog)
{
	const std::vector<std::string> asWords = Words(sOptions);
	int32_t i32Result = OCL_COMPILE_OK;
	for (size_t i = 0; i < asWords.size(); i++)
	{
		const std::string& sWord = asWords[i];
		const FlagOption* psFlag = FindFlagOption(sWord);
		if (psFlag != nullptr)
		{
			if (psFlag->eUse == Use::kFrontEnd)
			{
				pasArgs->push_back(sWord);
			}
			else if (psFlag->eUse == Use::kFail && i32Result == OCL_COMPILE_OK)
			{
				*psLog += psFlag->pszFailure;
				i32Result = OCL_COMPILE_BACKEND_ERROR;
			}
		}
		else if (OneOf(sWord, kValueOptions) && i + 1 < asWords.size())
		{
			pasArgs->push_back(sWord + asWords[++i]);
		}
		else if (sWord.size() > 2 && (sWord.compare(0, 2, "-D") == 0 || sWord.compare(0, 2, "-I") == 0))
		{
			pasArgs->push_back(sWord);
		}
		else if (sWord == "-mllvm" && i + 1 < asWords.size() && IsUnrollThreshold(asWords[i + 1]))
		{
			pasArgs->push_back(sWord);
			pasArgs->push_back(asWords[++i]);
		}
		else
		{
			*psLog += "error: unknown or unsupported build option '" + sWord + "'\n";
			return OCL_COMPILE_INVALID_OPTIONS;
		}
	}
	return i32Result;
}

bool ParseLinkOptions(const std::string& sOptions, bool* pbLibrary, std::string* psLog)
{
	*pbLibrary = false;
	bool bLinkOptions = false;
	for (const std::string& sWord : Words(sOptions))
	{
		if (!OneOf(sWord, kLinkOptions))
		{
			*psLog += "error: unknown or unsupported link option '" + sWord + "'\n";
			return false;
		}
		*pbLibrary = *pbLibrary || sWord == "-create-library";
		bLinkOptions = bLinkOptions || sWord == "-enable-link-options";
	}
	// The option keeps link options in a library for the link that uses it: it means nothing without one.
	if (bLinkOptions && !*pbLibrary)
	{
		*psLog += "error: link option '-enable-link-options' is valid only with '-create-library'\n";
		return false;
	}
	return true;
}

bool FrontEndAvailable()
{
	const char* pszPath = getenv("PATH");
	std::istringstream sPath(pszPath != nullptr ? pszPath : "/usr/bin:/bin");
	for (std::string sDir; std::getline(sPath, sDir, ':');)
	{
		if (!sDir.empty() && access((sDir + "/" + kClang).c_str(), X_OK) == 0)
		{
			return true;
		}
	}
	return false;
}

StepResult CompileSource(const std::string& sSource, const std::vector<Header>& asHeaders,
                         const std::vector<std::string>& asArgs)
{
	StepResult sResult;
	TempDir sDir;
	if (sDir.Path().empty())
	{
		sResult.i32Code = OCL_COMPILE_UNKNOWN_ERROR;
		sResult.sLog = "error: no temporary directory for the front end\n";
		return sResult;
	}
	const std::string sHeaders = sDir.Path() + "/include";
	const std::string sInput = sDir.Path() + "/program.cl";
	const std::string sOutput = sDir.Path() + "/program.bc";
	const std::string sErrors = sDir.Path() + "/diagnostics.txt";
	bool bWritten = mkdir(sHeaders.c_str(), 0700) == 0 && WriteFile(sInput, sSource);
	for (const Header& sHeader : asHeaders)
	{
		if (!SafeHeaderName(sHeader.sName))
		{
			sResult.i32Code = OCL_COMPILE_BACKEND_ERROR;
			sResult.sLog = "error: header include name '" + sHeader.sName + "' is not a relative path\n";
			return sResult;
		}
		bWritten = bWritten && MakeParents(sHeaders, sHeader.sName) &&
		           WriteFile(sHeaders + "/" + sHeader.sName, sHeader.sText);
	}
	if (!bWritten)
	{
		sResult.i32Code = OCL_COMPILE_UNKNOWN_ERROR;
		sResult.sLog = "error: could not write the front end's input\n";
		return sResult;
	}
	// Argument names reach the IR only with -cl-kernel-arg-info among the options.
	std::vector<std::string> asClangArgs = {"-x", "cl", "-cl-std=CL1.2", "-target", "spir", "-emit-llvm", "-c",
	                                        "-fno-color-diagnostics", "-I" + sHeaders};
	asClangArgs.insert(asClangArgs.end(), asArgs.begin(), asArgs.end());
	asClangArgs.insert(asClangArgs.end(), {"-o", sOutput, sInput});
	const int iStatus = RunClang(asClangArgs, sErrors);
	sResult.sLog = ReadFile(sErrors);
	// Diagnostics name the input by the path of the temporary file: show it as the program.
	for (size_t uiAt = sResult.sLog.find(sInput); uiAt != std::string::npos; uiAt = sResult.sLog.find(sInput, uiAt))
	{
		sResult.sLog.replace(uiAt, sInput.size(), "<program source>");
	}
	if (iStatus < 0)
	{
		sResult.i32Code = OCL_COMPILE_LLVM_INIT_FAILED;
		sResult.sLog += "error: the OpenCL C front end could not be run\n";
		return sResult;
	}
	if (iStatus != 0)
	{
		sResult.i32Code = OCL_COMPILE_BACKEND_ERROR;
		return sResult;
	}
	const std::string sIR = ReadFile(sOutput);
	sResult.aui8IR.assign(sIR.begin(), sIR.end());
	return sResult;
}

}  // namespace clc
