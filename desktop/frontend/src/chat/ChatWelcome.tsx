// The empty chat: a greeting and, when there are any, suggested questions
// that fill the composer.
import { useI18n } from '../i18n/I18nProvider';

export interface ChatWelcomeProps {
  questions: readonly string[];
  onPick: (question: string) => void;
}

function SparkleMark() {
  return (
    <svg className="chat-empty-mark" width="28" height="28" viewBox="0 0 24 24" aria-hidden="true">
      <path
        d="M12 2.5l2.1 6.1 6.4 1.9-6.4 1.9L12 18.5l-2.1-6.1-6.4-1.9 6.4-1.9L12 2.5z"
        fill="currentColor"
      />
      <path d="M19 15l.8 2.2 2.2.8-2.2.8L19 21l-.8-2.2-2.2-.8 2.2-.8L19 15z" fill="currentColor" opacity=".6" />
    </svg>
  );
}

export function ChatWelcome({ questions, onPick }: ChatWelcomeProps) {
  const { t } = useI18n();
  return (
    <div className="chat-empty">
      <SparkleMark />
      <h2>{t('chat.welcome.title')}</h2>
      <p>{t('chat.welcome.lede')}</p>
      {questions.length > 0 && (
        <div className="chat-empty-prompts">
          <span>{t('chat.welcome.prompts')}</span>
          <div className="prompt-chips">
            {questions.map((question) => (
              <button key={question} type="button" className="prompt-chip" onClick={() => onPick(question)}>
                {question}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
