import { describe, expect, it } from 'vitest';
import { linkBareAddresses, prepareAnswerText, prepareMathAndCitations } from './prepareAnswerText';

const M = '\uE200';

describe('prepareMathAndCitations', () => {
  it.each([
    ['two prices stay text', '$5 and $6', '\\$5 and \\$6'],
    ['a formula between dollars', 'so $x^2$ holds', 'so $x^2$ holds'],
    ['an escaped dollar', 'pay \\$5', 'pay \\$5'],
    ['a closing dollar before a digit does not close', '$a$5', '\\$a\\$5'],
    ['a closing dollar after white space does not close', '$a $ b', '\\$a \\$ b'],
    ['a dollar formula does not cross a line end', '$a\nb$', '\\$a\nb\\$'],
    ['a dollar next to another does not close', '$a$$', '\\$a\\$\\$'],
    ['an even run of backslashes leaves the dollar open', '\\\\$x$', '\\\\$x$'],
    ['parenthesis delimiters become dollars', '\\(a+b\\)', '$a+b$'],
    ['bracket delimiters become a display block', 'see \\[a\\] here', 'see \n\n$$\na\n$$\n\n here'],
    ['double dollars become a display block', '$$x$$', '\n\n$$\nx\n$$\n\n'],
    [
      'an environment keeps its begin and end lines',
      '\\begin{align}a&=b\\\\c&=d\\end{align}',
      '\n\n$$\n\\begin{align}a&=b\\\\c&=d\\end{align}\n$$\n\n',
    ],
    ['a starred environment closes only with its own name', '\\begin{gather*}x\\end{gather}', '\\begin{gather*}x\\end{gather}'],
    ['an unknown environment is text', '\\begin{itemize}x\\end{itemize}', '\\begin{itemize}x\\end{itemize}'],
    ['an unclosed bracket stays as written', 'a \\[b', 'a \\[b'],
    ['inline code is copied', '`$HOME` costs $x$', '`$HOME` costs $x$'],
    ['a code block is copied', '```\n$a $b\n```', '```\n$a $b\n```'],
    ['a dollar does not close across inline code', '$a `b$` c$', '\\$a `b$` c\\$'],
    ['a link target is copied', '[x](/tmp/$a(1).txt) $5', '[x](/tmp/$a(1).txt) \\$5'],
  ])('static: %s', (_, text, expected) => {
    expect(prepareMathAndCitations(text, false)).toBe(expected);
  });

  it.each([
    ['an amount shows at once', 'It costs $5 ', 'It costs \\$5 '],
    ['an amount at the end shows', 'between $5 and $6.', 'between \\$5 and \\$6.'],
    ['a dollar before a letter hides the rest', 'so $x', 'so '],
    ['the hidden part shows once the closer arrives', 'so $x$ ok', 'so $x$ ok'],
    ['a dollar before digits and a letter hides', 'so $5k', 'so '],
    ['an unclosed bracket hides the rest', 'a \\[x + y', 'a '],
    ['an unclosed environment hides the rest', 'a \\begin{align} x', 'a '],
    ['a math block without its closing fence is left out', 'a\n```math\nx^2\n', 'a\n'],
    ['a math block with its closing fence stays', 'a\n```math\nx^2\n```', 'a\n```math\nx^2\n```'],
    ['another unclosed code block stays', '```js\nlet a', '```js\nlet a'],
    ['an unfinished marker at the end is left out', `see ${M}ci`, 'see '],
    ['a marker without its closing is left out', `see ${M}cite path="/a.txt"`, 'see '],
    ['an unfinished cite tag at the end is left out', 'see <cite path="/a', 'see '],
  ])('streaming: %s', (_, text, expected) => {
    expect(prepareMathAndCitations(text, true)).toBe(expected);
  });

  it.each([
    ['path and id', `a ${M}cite path="/w/a b.txt" file_id='3'/> b`, 'a <cite path="/w/a b.txt" file_id="3"></cite> b'],
    ['white space before the end', `${M}cite  path='/w/x'  />`, '<cite path="/w/x"></cite>'],
    ['quotes and ampersands in a value', `${M}cite path='/w/"q"&.txt'/>`, '<cite path="/w/&quot;q&quot;&amp;.txt"></cite>'],
    ['only an id stays text', `${M}cite file_id="3"/>`, `${M}cite file_id="3"/>`],
    ['an empty path stays text', `${M}cite path=""/>`, `${M}cite path=""/>`],
    ['an unfinished marker in static text stays', `${M}cite path="/a"`, `${M}cite path="/a"`],
    ['a self-closing cite tag is closed', 'x <cite path="/a"/> y', 'x <cite path="/a"></cite> y'],
    ['a cite tag alone on its line does not swallow what follows', '<cite path="/a"/>\n$5 and $6', '<cite path="/a"></cite>\n\\$5 and \\$6'],
    ['a marker inside inline code stays', `\`${M}cite path="/a"/>\``, `\`${M}cite path="/a"/>\``],
  ])('citations: %s', (_, text, expected) => {
    expect(prepareMathAndCitations(text, false)).toBe(expected);
  });
});

describe('linkBareAddresses', () => {
  it.each([
    ['a full stop after the address stays outside', 'See www.example.com.', 'See [www.example.com](http://www.example.com).'],
    ['a path and trailing punctuation', '(www.a.org/x?q=1),', '([www.a.org/x?q=1](http://www.a.org/x?q=1)),'],
    ['an address at the start', 'www.a.com is up', '[www.a.com](http://www.a.com) is up'],
    ['a CJK full stop ends it', '见www.a.cn。', '见[www.a.cn](http://www.a.cn)。'],
    ['an unbalanced parenthesis keeps the link whole', 'www.a.com/b(c now', '[www.a.com/b(c](<http://www.a.com/b(c>) now'],
    ['after "@"', 'mail x@www.a.com', 'mail x@www.a.com'],
    ['after a letter', 'xwww.a.com', 'xwww.a.com'],
    ['after "/"', 'http://www.a.com', 'http://www.a.com'],
    ['no further dot', 'try www.example now', 'try www.example now'],
    ['a user name', 'www.a.com:x@evil.com', 'www.a.com:x@evil.com'],
    ['inline code', 'run `www.a.com` now', 'run `www.a.com` now'],
    ['a link', '[site](www.a.com) and [www.b.com](x)', '[site](www.a.com) and [www.b.com](x)'],
    ['a text with escapes', 'a\\*b www.a.com', 'a\\*b www.a.com'],
    ['a text with a formula', '$x$ www.a.com', '$x$ www.a.com'],
  ])('%s', (_, text, expected) => {
    expect(linkBareAddresses(text)).toBe(expected);
  });
});

describe('prepareAnswerText', () => {
  it('links addresses before the mathematics rules escape dollars', () => {
    expect(prepareAnswerText('Pay $5 at www.shop.com.', false)).toBe('Pay \\$5 at [www.shop.com](http://www.shop.com).');
  });
});
