// The page's lint rules: no failure is dropped. A promise is awaited, handed
// on, or marked `void` where its own code shows the failure; a catch block or
// a rejection handler is never empty. Run by scripts/test.d/50-ui.
import svelte from 'eslint-plugin-svelte';
import tseslint from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

const DROPPED = 'A failure is shown (showFailure, reportFailure) or handled, never dropped.';
/** `() => {}` or `function () {}` as the argument at `at`. */
const emptyHandler = (at) =>
  `[arguments.${at}.type=/^(ArrowFunctionExpression|FunctionExpression)$/][arguments.${at}.body.type="BlockStatement"][arguments.${at}.body.body.length=0]`;

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'e2e/', 'typecheck/', 'scripts/', '*.config.js', '*.config.ts'] },
  ...svelte.configs.base,
  {
    files: ['src/**/*.ts', 'src/**/*.svelte', 'src/**/*.svelte.ts'],
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
        extraFileExtensions: ['.svelte'],
        parser: tseslint.parser,
        svelteConfig,
      },
    },
    plugins: { '@typescript-eslint': tseslint.plugin },
    rules: {
      'no-empty': ['error', { allowEmptyCatch: false }],
      '@typescript-eslint/no-floating-promises': 'error',
      'no-restricted-syntax': [
        'error',
        { selector: `CallExpression[callee.property.name="catch"]${emptyHandler(0)}`, message: DROPPED },
        { selector: `CallExpression[callee.property.name="then"]${emptyHandler(1)}`, message: DROPPED },
      ],
    },
  },
  {
    files: ['src/**/*.ts'],
    ignores: ['src/**/*.svelte.ts'],
    languageOptions: { parser: tseslint.parser },
  },
);
