/*
 * dazuzoveda: command lines without a shell.
 *
 * Three groups share this header: cutting a command line into commands and words, building
 * the chain of pipeline stages that runs them, and a quiet replacement for system(3).
 *
 * Every text, array and record these functions hand out comes from malloc. Release word and
 * command arrays with free_args and stage chains with clear_pipeline; nothing else here needs
 * releasing.
 */
#ifndef DAZUZOVEDA_PIPELINE_H
#define DAZUZOVEDA_PIPELINE_H

#include <dazuzoveda/api.h>

#include <stdint.h>
#include <sys/types.h>

DZV_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Command lines: commands and words
 * ------------------------------------------------------------------------------------- */

/* The number of slots of a word array: a command holds at most this many words, redirection
 * operators and their file names included. */
#define MAX_CMD_ARGS 10

/* Cuts text at the characters of separators into commands, each trimmed with remove_spaces.
 * A run of separators counts as one and no command is made from an empty piece; a separator
 * between double quotes stays in its command (a run of them comes back as the separators
 * text once). On success stores a malloc'd array of exactly *count malloc'd texts (no
 * terminating slot; null with a count of 0 when text holds no piece) and returns 0; release
 * it with free_args(*list, *count). Returns -1, storing nothing, when memory runs out or
 * when the double quotes of the line do not pair up (errno EINVAL). Writes no message. */
DZV_API int make_cmd_list(const char *text, char ***list, uint32_t *count,
                          const char *separators) DZV_NOEXCEPT;

/* Cuts one command into words with get_cmd_arg. On success stores a malloc'd array of
 * MAX_CMD_ARGS slots, the words (malloc'd, quotes removed) from slot 0 and null after them,
 * stores the word count and returns 0; release it with free_args(*words, MAX_CMD_ARGS).
 * Returns -1, storing nothing, for a command of more than MAX_CMD_ARGS words (errno E2BIG, no
 * message) or when memory runs out ("could not allocate memory" on standard error when the
 * array or the copy of the text cannot be had). */
DZV_API int make_cmd_args(const char *text, char ***words, uint32_t *count) DZV_NOEXCEPT;

/* Takes the next word from *cursor, a position inside a modifiable text, and moves the
 * position past it and the separators (space, tab, newline) that follow. A word that begins
 * with a double quote, a single quote or "{" runs to the next double quote, single quote or
 * "}" and loses those delimiters; any other word runs to the next separator. The word is
 * terminated in place and points into the text. Returns null when the cursor or its position
 * is null or no text is left. A quote or brace that is never closed makes a word that runs to
 * the end of the text, delimiter dropped; nothing past the terminator is read. */
DZV_API char *get_cmd_arg(char **cursor) DZV_NOEXCEPT;

/* Skips leading spaces and tabs, cuts trailing spaces (not tabs) off in place and returns the
 * first kept character, inside the same buffer. */
DZV_API char *remove_spaces(char *text) DZV_NOEXCEPT;

/* Returns 1 if text holds an odd number of double-quote characters, 0 otherwise. */
DZV_API int check_quote(const char *text) DZV_NOEXCEPT;

/* Releases the non-null entries among the first count entries of array, then array itself.
 * A null array is ignored. */
DZV_API void free_args(char **array, uint32_t count) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Pipeline stages
 * ------------------------------------------------------------------------------------- */

/* Bits of pipeline_stage.flags. */
#define STAGE_OUT_TRUNC 1    /* standard output to out_file, truncated (">") */
#define STAGE_OUT_APPEND 2   /* standard output appended to out_file (">>") */
#define STAGE_CLOSE_STDERR 4 /* standard error on /dev/null, closed without it ("rr", "wr") */
#define STAGE_IN_FILE 8      /* standard input from in_file ("<") */

/* One stage of a pipeline: one program, started directly, with its redirections. */
typedef struct pipeline_stage {
    /* The program's argument vector, word count + 1 slots: slot 0 is the program's absolute
     * path; a redirection operator's slot is null, so the program receives exactly the words
     * before the first operator. */
    char **argv;
    /* Leading slots of argv whose words the stage owns: the word count, or the position of
     * ">" when that operator cut the command. */
    uint32_t argc;
    pid_t pid;         /* -1 until the stage is started */
    char *out_file;    /* the word after ">" or ">>", or null (see clear_pipeline) */
    char *in_file;     /* the word after "<", or null (see clear_pipeline) */
    int read_fd;       /* -1 until the read end of the stage's pipe is stored */
    int status;        /* -1 until the stage is reaped; 0 once it ended normally */
    int index;         /* position in the chain, from 1 */
    uint32_t flags;    /* STAGE_* bits */
    struct pipeline_stage *next; /* the next stage, null for the last */
} pipeline_stage;

/* Builds the chain of stages for the count commands of list (as make_cmd_list makes them),
 * one stage per command, numbered from 1. ">", ">>" and "<" are operators only as whole
 * words and take the word after them as their file; anything after ">" is ignored. Every
 * stage's first word must be an absolute path that exists. Mode "rr" or "wr" sets
 * STAGE_CLOSE_STDERR on every stage. On success stores the first and last stage (both null
 * for a count of 0) and returns 0; the caller keeps list and releases the chain with
 * clear_pipeline(*head).
 *
 * Returns -1 without storing head or tail on failure, and then:
 * - when a command cannot be cut into words or memory runs out, list has already been
 *   released (free_args(list, count)) and must not be released again;
 * - when a command has no words, an operator has no file after it (the command ends, or an
 *   operator follows), or a program path is not absolute (errno EINVAL for all three), or a
 *   program path does not exist (errno from access), list is still the caller's; the host's
 *   text for errno and a newline are written to standard error. */
DZV_API int create_pipeline(char **list, uint32_t count, pipeline_stage **head,
                            pipeline_stage **tail, const char *mode) DZV_NOEXCEPT;

/* Releases stage and every stage after it, with what each owns: the non-null words among the
 * first argc slots of argv, argv and the record. out_file and in_file are never released
 * here: in a chain that create_pipeline built they point to words among those slots or, for
 * ">", to a copy kept inside the record itself; in a chain built by hand they stay the
 * builder's. Null does nothing. */
DZV_API void clear_pipeline(pipeline_stage *stage) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Quiet spawn
 * ------------------------------------------------------------------------------------- */

/* Starts argv[0] (used as given, no search path) with the null-terminated argv, an empty
 * environment and standard error on /dev/null opened read-only, waits for it (again while the
 * wait is interrupted) and returns its wait status. Returns -1 when the program could not be
 * started or no status was obtained. Writes no message. */
DZV_API int kor_system(char *const argv[]) DZV_NOEXCEPT;

/* Cuts text in place at spaces (a run counts as one; tabs and newlines belong to words) and
 * stores a pointer to each word in slots 0, 1, ...; writes nothing else, so slots must have
 * room for every word, plus a null slot after them if it is to serve as an argv. */
DZV_API void cmd_builder(char *text, char **slots) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
